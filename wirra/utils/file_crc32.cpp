// The CRC-32 of a whole file over zlib's crc32, alone or with the sampled MD5
// in the same pass. A large file's blocks are read on a few threads and
// their CRCs combined: the upload of a large file waits for this before its
// first byte goes out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/code_pages.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/md5.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// Blocks of 1 MiB: a block is still in the cache when its CRC is taken.
constexpr size_t kReadBytes = 1 << 20;
// Files from this size on are read on a few threads at once.
constexpr int64_t kParallelFromBytes = 32LL << 20;
constexpr unsigned kMaxThreads = 4;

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

// Reads n bytes at offset; false when a read fails or the file ends first.
bool ReadFully(int fd, int64_t offset, size_t n, unsigned char* out) {
  for (size_t done = 0; done < n;) {
    const ssize_t got = ::pread(fd, out + done, n - done, off_t(offset + int64_t(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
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

// One pass over the first size bytes of a regular file, block by block: the
// CRC of each block, combined in file order at the end, and (with md5) the
// digest of the samples. The blocks that hold sample bytes are read first,
// in file order, on this thread, which digests their sample bytes on the
// way; the other blocks of a large file are shared with a few helper
// threads, so every byte is read once.
bool PassOverFile(int fd, int64_t size, const std::vector<CMd5::Sample>& samples, uLong& crc,
                  CMd5* md5) {
  const int64_t block_bytes = int64_t(kReadBytes);
  const size_t blocks = size_t((size + block_bytes - 1) / block_bytes);
  const auto length_of = [&](size_t b) {
    return size_t(std::min(block_bytes, size - int64_t(b) * block_bytes));
  };
  std::vector<bool> holds_samples(blocks, false);
  for (const CMd5::Sample& sample : samples) {
    for (int64_t b = sample.offset / block_bytes;
         b <= (sample.offset + sample.length - 1) / block_bytes; ++b) {
      holds_samples[size_t(b)] = true;
    }
  }
  std::vector<size_t> shared;
  for (size_t b = 0; b < blocks; ++b)
    if (!holds_samples[b]) shared.push_back(b);

  std::vector<uLong> crcs(blocks);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  const auto crc_block = [&](size_t b, unsigned char* buffer) {
    if (!ReadFully(fd, int64_t(b) * block_bytes, length_of(b), buffer)) {
      failed = true;
      return false;
    }
    crcs[b] = UpdateCrc(crc32(0L, Z_NULL, 0), buffer, length_of(b));
    return true;
  };
  const auto take_shared = [&](unsigned char* buffer) {
    for (size_t k; !failed.load() && (k = next.fetch_add(1)) < shared.size();)
      crc_block(shared[k], buffer);
  };

  unsigned helpers = 0;
  if (size >= kParallelFromBytes) {
    helpers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads) - 1;
  }
  std::vector<std::thread> threads;
  try {
    for (unsigned i = 0; i < helpers; ++i) {
      threads.emplace_back([&take_shared] {
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
        take_shared(buffer.get());
      });
    }
  } catch (const std::system_error&) {
    // Fewer helpers; this thread reads what they leave.
  }
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kReadBytes]);
  for (size_t b = 0; b < blocks && !failed.load(); ++b) {
    if (!holds_samples[b] || !crc_block(b, buffer.get())) continue;
    // The samples never overlap and lie in file order, so their bytes go
    // in block by block.
    const int64_t begin = int64_t(b) * block_bytes;
    const int64_t end = begin + int64_t(length_of(b));
    for (const CMd5::Sample& sample : samples) {
      const int64_t from = std::max(begin, sample.offset);
      const int64_t to = std::min(end, sample.offset + sample.length);
      if (from < to && md5 != nullptr) {
        md5->Update(buffer.get() + (from - begin), size_t(to - from));
      }
    }
  }
  take_shared(buffer.get());
  for (auto& thread : threads) thread.join();
  if (failed.load()) return false;

  crc = crc32(0L, Z_NULL, 0);
  const uLong whole_block = crc32_combine_gen(z_off_t(block_bytes));
  for (size_t b = 0; b < blocks; ++b) {
    crc = length_of(b) == kReadBytes ? crc32_combine_op(crc, crcs[b], whole_block)
                                     : crc32_combine(crc, crcs[b], z_off_t(length_of(b)));
  }
  return true;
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
                      ? PassOverFile(fd, int64_t(status.st_size), {}, crc, nullptr)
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
  uLong crc = 0;
  CMd5 md5;
  const bool ok = PassOverFile(fd, size, CMd5::Samples(size), crc, &md5);
  ::close(fd);
  if (!ok) {
    WLOG(ERROR) << "FileUploadDigests read error, path=" << utf8_path;
    return;
  }
  CrcHex(crc32_text, crc);
  if (size == 0) return;  // an empty file has no sampled digest
  md5.Finalize();
  md5_text = md5.HexDigest();
}

}  // namespace wirra
