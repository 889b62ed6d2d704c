// The segment's file over pwrite, with its room allocated past the end
// (fallocate keeping the size) or, where that cannot be, watched.
#include "platform/capture/segment_file.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/files/files.h"

namespace capture {
namespace {

// The AVIO buffer's size: the muxer's writes reach Write in blocks of up to 32 KiB.
constexpr int kBufferSize = 32 << 10;
// Room is allocated this much beyond what is asked, so it grows once per
// this many bytes written; the free space is watched as often.
constexpr int64_t kRoomStep = 64 << 10;

}  // namespace

platform::StatusOr<std::unique_ptr<SegmentFile>> SegmentFile::Create(const std::string& path,
                                                                     int64_t room) {
  // O_TRUNC empties an existing file; the 0666 mode is narrowed by the process's umask.
  platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd.ok()) {
    return platform::Status::Error("cannot write " + path + ": " + std::strerror(errno));
  }
  std::unique_ptr<SegmentFile> file(new SegmentFile(path, std::move(fd)));
  // Once io_ exists it owns the buffer, which the destructor frees through io_->buffer; if
  // avio_alloc_context fails, the buffer is freed here instead.
  auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
  if (buffer != nullptr) {
    file->io_ = avio_alloc_context(buffer, kBufferSize, 1, file.get(), nullptr, &SegmentFile::Write,
                                   &SegmentFile::Seek);
  }
  if (file->io_ == nullptr) {
    av_free(buffer);
    return platform::Status::Error("out of memory");
  }
  if (!file->KeepRoom(room)) {
    return platform::Status::Error("the disk has no room for " + path);
  }
  return file;
}

SegmentFile::SegmentFile(std::string path, platform::UniqueFd fd)
    : path_(std::move(path)), fd_(std::move(fd)) {}

SegmentFile::~SegmentFile() {
  if (io_ != nullptr) {
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
}

bool SegmentFile::KeepRoom(int64_t room) {
  if (watched_) {
    // Free space is looked at once per kRoomStep bytes written; watchedAt_ of -1 forces the first
    // look. An unknown free space counts as enough.
    if (watchedAt_ >= 0 && end_ - watchedAt_ < kRoomStep) return true;
    watchedAt_ = end_;
    const std::optional<uint64_t> free = platform::FreeDiskSpace(path_);
    return !free || *free >= static_cast<uint64_t>(room);
  }
  // For example, end_ 0 and room 1,048,576 allocate 1,114,112 bytes; later calls with the same
  // room need no new allocation until end_ passes 65,536.
  if (end_ + room <= roomEnd_) return true;
  int rc = 0;
  do {
    // FALLOC_FL_KEEP_SIZE leaves st_size alone, so Seek's size and SEEK_END still see only what
    // was written; EINTR is retried.
    rc = ::fallocate(fd_.get(), FALLOC_FL_KEEP_SIZE, end_, room + kRoomStep);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    roomEnd_ = end_ + room + kRoomStep;
    return true;
  }
  // A file system without fallocate switches the file to watching for good, and the call is
  // repeated in that mode.
  if (errno == EOPNOTSUPP || errno == ENOSYS) {
    watched_ = true;
    return KeepRoom(room);
  }
  return false;
}

int SegmentFile::Write(void* opaque, uint8_t* data, int size) {
  auto* file = static_cast<SegmentFile*>(opaque);
  int64_t at = file->position_;
  for (int left = size; left > 0;) {
    // pwrite writes at position_ without moving the descriptor's offset; short writes loop on, and
    // 0 bytes counts as EIO so the loop cannot spin.
    const ssize_t n = ::pwrite(file->fd_.get(), data, static_cast<size_t>(left), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file->writeError_ = n < 0 ? errno : EIO;
      return AVERROR(file->writeError_);
    }
    data += n;
    left -= static_cast<int>(n);
    at += n;
  }
  file->position_ = at;
  // end_ only grows: rewriting earlier bytes after a seek back does not shrink it.
  if (at > file->end_) file->end_ = at;
  return size;
}

int64_t SegmentFile::Seek(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<SegmentFile*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(file->fd_.get(), &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is masked off; SEEK_END counts from end_, not from the allocated room.
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += file->position_;
      break;
    case SEEK_END:
      offset += file->end_;
      break;
    default:
      return AVERROR(EINVAL);
  }
  // A negative target is refused and the position stays where it was.
  if (offset < 0) return AVERROR(EINVAL);
  file->position_ = offset;
  return offset;
}

bool SegmentFile::Close() {
  // Write's failures reach io_->error through the flush, so a failed write reports false.
  avio_flush(io_);
  bool ok = io_->error >= 0;
  // What is left of the room goes back: a file cut to its own size keeps
  // nothing allocated past it.
  struct stat st;
  if (::fstat(fd_.get(), &st) == 0) (void)::ftruncate(fd_.get(), st.st_size);
  if (!fd_.Close()) ok = false;
  return ok;
}

}  // namespace capture
