// MD5 as RFC 1321 gives it, and the bounded sampled digest of a file.
#include "wirra/utils/md5.h"

#include <cstring>
#include <memory>

#include "common/local_file.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};
constexpr int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                            5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                            4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                            6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

constexpr size_t kSampleSize = 0x100000;    // 1 MiB per read
constexpr int64_t kWholeFileLimit = 0xA00000;  // files up to 10 MiB are read whole

uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void CMd5::Reset() {
  finalized_ = false;
  std::memset(buffer_, 0, sizeof(buffer_));
  count_[0] = count_[1] = 0;
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  std::memset(digest_, 0, sizeof(digest_));
}

void CMd5::Transform(const uint8_t block[64]) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) {
    m[i] = uint32_t{block[i * 4]} | (uint32_t{block[i * 4 + 1]} << 8) |
           (uint32_t{block[i * 4 + 2]} << 16) | (uint32_t{block[i * 4 + 3]} << 24);
  }
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    uint32_t next = b + RotateLeft(a + f + kSine[i] + m[g], kShift[i]);
    a = d;
    d = c;
    c = b;
    b = next;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

void CMd5::Update(const void* data, size_t length) {
  if (finalized_) return;
  const auto* input = static_cast<const uint8_t*>(data);
  size_t index = (count_[0] >> 3) & 0x3F;
  uint64_t bits = (uint64_t{count_[1]} << 32 | count_[0]) + (uint64_t{length} << 3);
  count_[0] = static_cast<uint32_t>(bits);
  count_[1] = static_cast<uint32_t>(bits >> 32);
  size_t room = 64 - index;
  size_t i = 0;
  if (length >= room) {
    std::memcpy(buffer_ + index, input, room);
    Transform(buffer_);
    for (i = room; i + 64 <= length; i += 64) Transform(input + i);
    index = 0;
  }
  std::memcpy(buffer_ + index, input + i, length - i);
}

void CMd5::Finalize() {
  if (finalized_) return;
  uint8_t bits[8];
  for (int i = 0; i < 4; ++i) {
    bits[i] = static_cast<uint8_t>(count_[0] >> (8 * i));
    bits[i + 4] = static_cast<uint8_t>(count_[1] >> (8 * i));
  }
  static const uint8_t kPadding[64] = {0x80};
  size_t index = (count_[0] >> 3) & 0x3F;
  size_t pad = index < 56 ? 56 - index : 120 - index;
  Update(kPadding, pad);
  Update(bits, 8);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) digest_[i * 4 + j] = static_cast<uint8_t>(state_[i] >> (8 * j));
  }
  finalized_ = true;
}

std::string CMd5::HexDigest() const {
  if (!finalized_) return std::string();
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest_) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

void CMd5::SampledFileDigest(std::string& out, const std::string& utf8_path) {
  out.clear();
  common::LocalFile file;
  if (!file.Open(utf8_path.c_str(), common::LocalFile::kRead)) {
    WLOG(ERROR) << "CMd5::SampledFileDigest open fail, path=" << utf8_path;
    return;
  }
  int64_t size = file.Size();
  if (size <= 0) return;

  CMd5 md5;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSampleSize]);
  int64_t done = 0;
  if (size > kWholeFileLimit) {
    int64_t step = size / 10;
    for (int i = 0; i < 10; ++i) {
      if (!file.Seek(i * step)) return;
      size_t n = file.Read(buffer.get(), kSampleSize);
      md5.Update(buffer.get(), n);
      done += static_cast<int64_t>(n);
    }
  } else {
    if (!file.Seek(0)) return;
    while (done < size) {
      size_t n = file.Read(buffer.get(), kSampleSize);
      if (n == 0) break;
      md5.Update(buffer.get(), n);
      done += static_cast<int64_t>(n);
    }
  }
  // Something that reports a size but yields no bytes (a folder, for one)
  // has no digest: the MD5 of nothing would pass for a real file's.
  if (done == 0) {
    WLOG(ERROR) << "CMd5::SampledFileDigest read fail, path=" << utf8_path;
    return;
  }
  md5.Finalize();
  out = md5.HexDigest();
}

}  // namespace wirra
