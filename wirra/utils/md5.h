// CMd5: the MD5 digest (RFC 1321) and the sampled digest of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace wirra {

class CMd5 {
 public:
  CMd5() { Reset(); }

  void Reset();
  void Update(const void* data, size_t length);
  void Finalize();
  // 32 lower-case digits once finalized, else the empty text.
  std::string HexDigest() const;

  // MD5 of a file of up to 10 MiB; above that, the MD5 of ten 1 MiB samples
  // taken at multiples of size / 10. Empty for a missing or empty file.
  static void SampledFileDigest(std::string& out, const std::string& utf8_path);

 private:
  void Transform(const uint8_t block[64]);

  bool finalized_ = false;
  uint8_t buffer_[64] = {};
  uint32_t count_[2] = {};  // bit count, low word first
  uint32_t state_[4] = {};
  uint8_t digest_[16] = {};
};

}  // namespace wirra
