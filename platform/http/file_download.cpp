// Resumable file downloads through a ".downloading" working file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/http/http.h"

namespace platform::http {

namespace {

// Fewer, larger writes for big files.
constexpr size_t kFileBufferBytes = 1 << 20;

}  // namespace

FileDownload::FileDownload(std::string url, std::string target)
    : url_(std::move(url)), target_(std::move(target)), working_(DownloadingName(target_)) {}

FileDownload::~FileDownload() = default;

bool FileDownload::Open(bool resume) {
  file_.reset();
  file_bytes_ = 0;
  int fd = ::open(working_.c_str(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (resume ? 0 : O_TRUNC), 0666);
  if (fd < 0) return false;
  struct stat status;
  FILE* file = ::fstat(fd, &status) == 0 ? ::fdopen(fd, "a") : nullptr;
  if (file == nullptr) {
    int error = errno;
    ::close(fd);
    errno = error;
    return false;
  }
  std::setvbuf(file, nullptr, _IOFBF, kFileBufferBytes);
  file_.reset(file);
  file_bytes_ = int64_t(status.st_size);
  return true;
}

bool FileDownload::Restart() {
  if (std::fflush(file_.get()) != 0 || ::ftruncate(fileno(file_.get()), 0) != 0) return false;
  file_bytes_ = 0;
  return true;
}

Outcome FileDownload::Attempt(const Options& options, const Progress& progress) {
  if (!file_) return Outcome();
  const int64_t from = file_bytes_;
  int64_t attempt_bytes = 0;
  bool checked = false;
  auto sink = [&](const ReplyHead& head, std::string_view chunk) {
    if (!checked) {
      checked = true;
      if (head.status < 200 || head.status >= 300) return false;  // never saved
      if (from > 0 && !(head.status == 206 && head.range_start == from)) {
        // The server ignored or changed the range: start the file again; a
        // part of it from elsewhere is of no use.
        if (!Restart() || head.status == 206) return false;
      }
    }
    size_t written = std::fwrite(chunk.data(), 1, chunk.size(), file_.get());
    file_bytes_ += int64_t(written);
    attempt_bytes += int64_t(written);
    if (written != chunk.size()) return false;
    return !progress || progress(file_bytes_, attempt_bytes);
  };
  Outcome outcome = Fetch(url_, std::string(), from, options, sink);
  if (from > 0 && !checked && outcome.curl_code == 0) {
    // No body came: only a 206 for the asked range keeps what is there.
    const bool resumed = outcome.status == 206 && outcome.range_start == from;
    if (!resumed && outcome.status >= 200 && outcome.status < 300) {
      if (!Restart() || outcome.status == 206) outcome.curl_code = kAbortedWriteCode;
    }
  }
  if (outcome.status == 416) Restart();  // the range lies past the file: start over
  return outcome;
}

bool FileDownload::Close() {
  FILE* file = file_.release();
  return file == nullptr || std::fclose(file) == 0;
}

int FileDownload::PutInPlace() {
  if (!Close()) return errno != 0 ? errno : EIO;
  if (working_ == target_) return 0;
  return std::rename(working_.c_str(), target_.c_str()) == 0 ? 0 : errno;
}

}  // namespace platform::http
