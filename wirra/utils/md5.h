// CMd5: the MD5 digest (Crypto++'s) and the sampled digest of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wirra {

class CMd5 {
 public:
  CMd5();
  ~CMd5();
  CMd5(const CMd5&) = delete;
  CMd5& operator=(const CMd5&) = delete;

  // Starts a new digest.
  void Reset();
  // Adds bytes; ignored once finalized.
  void Update(const void* data, size_t length);
  void Finalize();
  // 32 lower-case digits once finalized, else the empty text.
  std::string HexDigest() const;

  // MD5 of a file of up to 10 MiB; above that, the MD5 of ten 1 MiB samples
  // taken at multiples of size / 10. Empty for a missing or empty file.
  static void SampledFileDigest(std::string& out, const std::string& utf8_path);

  // A stretch of a file that the sampled digest covers.
  struct Sample {
    int64_t offset = 0;
    int64_t length = 0;
  };
  // The stretches of a file of size bytes that the sampled digest covers, in
  // file order and never overlapping: the whole file up to 10 MiB, else the
  // ten samples. None for an empty file.
  static std::vector<Sample> Samples(int64_t size);

 private:
  struct Hash;
  std::unique_ptr<Hash> hash_;
  bool finalized_ = false;
  uint8_t digest_[16] = {};
};

}  // namespace wirra
