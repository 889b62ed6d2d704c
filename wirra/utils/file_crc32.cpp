// The CRC-32 of a whole file over zlib's crc32. A large file is cut into a
// few ranges read on threads of their own, whose CRCs are then combined: the
// upload of a large file waits for this before its first byte goes out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

#include "wirra/utils/cipher.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr size_t kReadBytes = 1 << 20;
// Files from this size on are read in parallel ranges.
constexpr int64_t kParallelFromBytes = 32LL << 20;
constexpr unsigned kMaxRanges = 4;

struct Range {
  int64_t begin = 0;
  int64_t end = 0;
  uLong crc = 0;
  bool ok = false;
};

// The CRC of [begin, end) of the file; false when a read fails or the file
// ends early.
void CrcOfRange(int fd, Range& range) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (int64_t at = range.begin; at < range.end;) {
    const size_t want = size_t(std::min<int64_t>(int64_t(kReadBytes), range.end - at));
    const ssize_t got = ::pread(fd, buffer.get(), want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    crc = crc32(crc, buffer.get(), uInt(got));
    at += got;
  }
  range.crc = crc;
  range.ok = true;
}

// A file that is not a regular one is read to its end in order.
bool CrcOfStream(int fd, uLong& crc) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
  crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kReadBytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    crc = crc32(crc, buffer.get(), uInt(got));
  }
}

}  // namespace

void FileCrc32Hex(std::string& out, const std::string& path) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    WLOG(ERROR) << "FileCrc32Hex error, path=" << path << " errno=" << (fd < 0 ? errno : EISDIR);
    if (fd >= 0) ::close(fd);
    return;
  }
  uLong crc = 0;
  bool ok;
  if (!S_ISREG(status.st_mode)) {
    ok = CrcOfStream(fd, crc);
  } else {
    const int64_t size = int64_t(status.st_size);
    unsigned count = 1;
    if (size >= kParallelFromBytes) {
      count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxRanges);
    }
    std::vector<Range> ranges(count);
    for (unsigned i = 0; i < count; ++i) {
      ranges[i].begin = size / count * i;
      ranges[i].end = i + 1 == count ? size : size / count * (i + 1);
    }
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < count; ++i) {
      helpers.emplace_back([fd, &range = ranges[i]] { CrcOfRange(fd, range); });
    }
    CrcOfRange(fd, ranges[0]);
    for (auto& helper : helpers) helper.join();
    ok = true;
    crc = ranges[0].crc;
    for (unsigned i = 0; i < count; ++i) {
      ok = ok && ranges[i].ok;
      if (i > 0) crc = crc32_combine(crc, ranges[i].crc, z_off_t(ranges[i].end - ranges[i].begin));
    }
  }
  ::close(fd);
  if (!ok) {
    WLOG(ERROR) << "FileCrc32Hex read error, path=" << path;
    return;
  }
  // The digest bytes are the CRC least significant byte first.
  const uint8_t digest[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                             uint8_t(crc >> 24)};
  HexEncode(out, digest, sizeof digest);
}

}  // namespace wirra
