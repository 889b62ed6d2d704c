// Three-key triple DES (DES-EDE3) in ECB mode over whole 8-byte blocks, as the
// record files store their contents.
#pragma once

#include <mbedtls/des.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelliq {

// The 24 characters of a key text are the three DES keys in order.
constexpr std::size_t kDes3KeyTextSize = 24;

class Des3Ecb {
 public:
  // key must hold exactly kDes3KeyTextSize bytes.
  explicit Des3Ecb(std::string_view key);
  ~Des3Ecb();
  Des3Ecb(const Des3Ecb&) = delete;
  Des3Ecb& operator=(const Des3Ecb&) = delete;

  // In place; a length that is not a multiple of 8 gives -1 and changes
  // nothing, otherwise 0.
  int Encrypt(uint8_t* data, std::size_t len);
  int Decrypt(uint8_t* data, std::size_t len);

 private:
  mbedtls_des3_context enc_;
  mbedtls_des3_context dec_;
};

// One-off forms of the above under the key text.
int Des3EcbEncryptBuffer(std::string_view key, uint8_t* data, std::size_t len);
int Des3EcbDecryptBuffer(std::string_view key, uint8_t* data, std::size_t len);

}  // namespace pelliq
