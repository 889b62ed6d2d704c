// MD5 through Crypto++, and the bounded sampled digest of a file.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include "wirra/utils/md5.h"

#include <cryptopp/md5.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/local_file.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr size_t kSampleSize = 0x100000;       // 1 MiB per read
constexpr int64_t kWholeFileLimit = 0xA00000;  // files up to 10 MiB are read whole

}  // namespace

struct CMd5::Hash {
  CryptoPP::Weak::MD5 md5;
};

CMd5::CMd5() : hash_(std::make_unique<Hash>()) {}

CMd5::~CMd5() = default;

void CMd5::Reset() {
  hash_->md5.Restart();
  finalized_ = false;
  std::memset(digest_, 0, sizeof(digest_));
}

void CMd5::Update(const void* data, size_t length) {
  if (finalized_ || length == 0) return;
  hash_->md5.Update(static_cast<const CryptoPP::byte*>(data), length);
}

void CMd5::Finalize() {
  if (finalized_) return;
  static_assert(sizeof(digest_) == CryptoPP::Weak::MD5::DIGESTSIZE);
  hash_->md5.Final(digest_);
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

std::vector<CMd5::Sample> CMd5::Samples(int64_t size) {
  if (size <= 0) return {};
  if (size <= kWholeFileLimit) return {{0, size}};
  // step > 1 MiB here, so the samples neither overlap nor pass the end.
  const int64_t step = size / 10;
  std::vector<Sample> samples;
  for (int i = 0; i < 10; ++i) samples.push_back({i * step, int64_t(kSampleSize)});
  return samples;
}

void CMd5::SampledFileDigest(std::string& out, const std::string& utf8_path) {
  out.clear();
  common::LocalFile file;
  if (!file.Open(utf8_path.c_str(), common::LocalFile::kRead)) {
    WLOG(ERROR) << "CMd5::SampledFileDigest open fail, path=" << utf8_path;
    return;
  }
  const int64_t size = file.Size();
  if (size <= 0) return;

  CMd5 md5;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[kSampleSize]);
  int64_t done = 0;
  for (const Sample& sample : Samples(size)) {
    if (!file.Seek(sample.offset)) return;
    for (int64_t left = sample.length; left > 0;) {
      const size_t n = file.Read(buffer.get(), size_t(std::min<int64_t>(left, kSampleSize)));
      if (n == 0) break;
      md5.Update(buffer.get(), n);
      done += static_cast<int64_t>(n);
      left -= static_cast<int64_t>(n);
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
