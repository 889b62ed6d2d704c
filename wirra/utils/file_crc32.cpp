// The CRC-32 of a whole file over zlib's crc32, alone or with the sampled MD5
// in the same pass. A large file is cut into a few ranges read on threads of
// their own, whose CRCs are then combined: the upload of a large file waits
// for this before its first byte goes out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "common/code_pages.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/md5.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr size_t kReadBytes = 4 << 20;
// Files from this size on are read in parallel ranges.
constexpr int64_t kParallelFromBytes = 32LL << 20;
constexpr unsigned kMaxRanges = 4;

#if defined(__x86_64__)
#define ZV_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))

ZV_FOLD_TARGET inline __m128i Load16(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x times the two constants of k, plus next.
ZV_FOLD_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

// The CRC register (not inverted) over n bytes, n a multiple of 16 and at
// least 64: four lanes of 128 bits folded with carry-less multiplies, then
// one lane folded down to 32 bits by a Barrett reduction. The constants are
// powers of x modulo the reflected CRC-32 polynomial.
ZV_FOLD_TARGET uint32_t FoldCrc(const unsigned char* p, size_t n, uint32_t crc) {
  alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x1 = _mm_xor_si128(Load16(p), _mm_cvtsi32_si128(int(crc)));
  __m128i x2 = Load16(p + 16), x3 = Load16(p + 32), x4 = Load16(p + 48);
  p += 64;
  n -= 64;
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  for (; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k, Load16(p));
    x2 = Fold(x2, k, Load16(p + 16));
    x3 = Fold(x3, k, Load16(p + 32));
    x4 = Fold(x4, k, Load16(p + 48));
  }
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold(x1, k, x2);
  x1 = Fold(x1, k, x3);
  x1 = Fold(x1, k, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k, Load16(p));

  // 128 bits to 64.
  const __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x00), x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask), k, 0x00);
  return uint32_t(_mm_extract_epi32(_mm_xor_si128(x1, x2), 1));
}

bool HasFoldCrc() {
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}
#endif

// zlib's crc32 continued over n bytes, the bulk folded where the CPU can.
uLong UpdateCrc(uLong crc, const unsigned char* p, size_t n) {
#if defined(__x86_64__)
  if (n >= 64 && HasFoldCrc()) {
    const size_t bulk = n & ~size_t(15);
    crc = ~FoldCrc(p, bulk, ~uint32_t(crc)) & 0xFFFFFFFFu;
    p += bulk;
    n -= bulk;
  }
#endif
  return n == 0 ? crc : crc32(crc, p, uInt(n));
}

// The sampled digest's stretches, gathered by the range readers into one
// buffer and digested in file order, each as soon as it is whole, while the
// reading goes on.
class SampleGather {
 public:
  explicit SampleGather(std::vector<CMd5::Sample> samples) : samples_(std::move(samples)) {
    int64_t total = 0;
    for (const CMd5::Sample& sample : samples_) {
      at_.push_back(total);
      missing_.push_back(sample.length);
      total += sample.length;
    }
    buffer_.reset(new unsigned char[size_t(total)]);
  }

  // Copies what [offset, offset + n) of the file holds of the samples.
  void Take(int64_t offset, const unsigned char* p, size_t n) {
    const int64_t end = offset + int64_t(n);
    for (size_t i = 0; i < samples_.size(); ++i) {
      const int64_t from = std::max(offset, samples_[i].offset);
      const int64_t to = std::min(end, samples_[i].offset + samples_[i].length);
      if (from >= to) continue;
      std::memcpy(buffer_.get() + at_[i] + (from - samples_[i].offset), p + (from - offset),
                  size_t(to - from));
      std::lock_guard<std::mutex> hold(lock_);
      if ((missing_[i] -= to - from) == 0) whole_.notify_all();
    }
  }

  // A reader ended early: the samples will not all be whole.
  void Fail() {
    std::lock_guard<std::mutex> hold(lock_);
    failed_ = true;
    whole_.notify_all();
  }

  // The MD5 text of the samples; empty when there are none or a reader failed.
  std::string Digest() {
    CMd5 md5;
    for (size_t i = 0; i < samples_.size(); ++i) {
      {
        std::unique_lock<std::mutex> hold(lock_);
        whole_.wait(hold, [&] { return failed_ || missing_[i] == 0; });
        if (failed_) return std::string();
      }
      md5.Update(buffer_.get() + at_[i], size_t(samples_[i].length));
    }
    if (samples_.empty()) return std::string();
    md5.Finalize();
    return md5.HexDigest();
  }

 private:
  const std::vector<CMd5::Sample> samples_;
  std::vector<int64_t> at_;  // each sample's start in buffer_
  std::unique_ptr<unsigned char[]> buffer_;
  std::mutex lock_;
  std::condition_variable whole_;
  std::vector<int64_t> missing_;  // bytes each sample still lacks; guarded by lock_
  bool failed_ = false;           // guarded by lock_
};

struct Range {
  int64_t begin = 0;
  int64_t end = 0;
  uLong crc = 0;
  bool ok = false;
};

// The CRC of [begin, end) of the file, handing its sample bytes to gather
// (when given); not ok when a read fails or the file ends early.
void PassOverRange(int fd, Range& range, SampleGather* gather) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (int64_t at = range.begin; at < range.end;) {
    const size_t want = size_t(std::min<int64_t>(int64_t(kReadBytes), range.end - at));
    const ssize_t got = ::pread(fd, buffer.get(), want, off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (gather != nullptr) gather->Fail();
      return;
    }
    crc = UpdateCrc(crc, buffer.get(), size_t(got));
    if (gather != nullptr) gather->Take(at, buffer.get(), size_t(got));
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
    crc = UpdateCrc(crc, buffer.get(), size_t(got));
  }
}

// One pass over the first size bytes of a regular file: a large file in a
// few ranges read on threads of their own, whose CRCs are then combined.
// With gather, its samples are digested on this thread into md5 meanwhile.
bool PassOverFile(int fd, int64_t size, uLong& crc, SampleGather* gather, std::string* md5) {
  unsigned count = 1;
  if (size >= kParallelFromBytes) {
    count = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxRanges);
  }
  std::vector<Range> ranges(count);
  for (unsigned i = 0; i < count; ++i) {
    ranges[i].begin = size / count * i;
    ranges[i].end = i + 1 == count ? size : size / count * (i + 1);
  }
  // A single range is read here, before its samples are digested.
  std::vector<std::thread> readers;
  for (unsigned i = count == 1 ? 1 : 0; i < count; ++i) {
    readers.emplace_back([fd, &range = ranges[i], gather] { PassOverRange(fd, range, gather); });
  }
  if (count == 1) PassOverRange(fd, ranges[0], gather);
  if (gather != nullptr) *md5 = gather->Digest();
  for (auto& reader : readers) reader.join();
  bool ok = true;
  crc = ranges[0].crc;
  for (unsigned i = 0; i < count; ++i) {
    ok = ok && ranges[i].ok;
    if (i > 0) crc = crc32_combine(crc, ranges[i].crc, z_off_t(ranges[i].end - ranges[i].begin));
  }
  return ok;
}

// The digest bytes are the CRC least significant byte first.
void CrcHex(std::string& out, uLong crc) {
  const uint8_t digest[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16),
                             uint8_t(crc >> 24)};
  HexEncode(out, digest, sizeof digest);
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
  const bool ok = S_ISREG(status.st_mode)
                      ? PassOverFile(fd, int64_t(status.st_size), crc, nullptr, nullptr)
                      : CrcOfStream(fd, crc);
  ::close(fd);
  if (!ok) {
    WLOG(ERROR) << "FileCrc32Hex read error, path=" << path;
    return;
  }
  CrcHex(out, crc);
}

void FileUploadDigests(const std::string& utf8_path, std::string& crc32_text,
                       std::string& md5_text) {
  crc32_text.clear();
  md5_text.clear();
  const std::string path = common::Utf8ToAnsiString(utf8_path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    WLOG(ERROR) << "FileUploadDigests error, path=" << utf8_path
                << " errno=" << (fd < 0 ? errno : EINVAL);
    if (fd >= 0) ::close(fd);
    return;
  }
  const int64_t size = int64_t(status.st_size);
  SampleGather gather(CMd5::Samples(size));
  uLong crc = 0;
  std::string md5;
  const bool ok = PassOverFile(fd, size, crc, &gather, &md5);
  ::close(fd);
  if (!ok) {
    WLOG(ERROR) << "FileUploadDigests read error, path=" << utf8_path;
    return;
  }
  CrcHex(crc32_text, crc);
  md5_text = md5;  // empty for an empty file
}

}  // namespace wirra
