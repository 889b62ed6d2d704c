// AesCipherKey: an AES key and IV with AES-CBC and PKCS #7 padding over them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status/status.h"

namespace wirra {

struct AesCipherKey {
  uint8_t key[32] = {};
  uint8_t iv[16] = {};
  int32_t key_length = 16;  // 16 (AES-128) or 32 (AES-256) bytes of key used

  // Replaces the key and IV from hexadecimal texts. A text that decodes to
  // nothing leaves its part as it was; a wrong byte count is false (the key
  // may already have been replaced when only the IV is wrong).
  bool SetKeyFromHex(std::string_view key_hex, std::string_view iv_hex);

  // AES-CBC with PKCS #7 padding. Empty input gives empty output. A cipher
  // error (bad length or padding) is a failure with the cipher library's text.
  platform::StatusOr<std::string> EncryptCbc(std::string_view plain) const;
  platform::StatusOr<std::string> DecryptCbc(std::string_view cipher) const;

  // A fresh random 16-byte key, then a fresh IV, from a generator that seeds
  // itself with 32 bytes of system entropy.
  void Generate();

  std::string KeyHex() const;  // upper-case hexadecimal of the used key bytes
  std::string IvHex() const;   // upper-case hexadecimal of the 16 IV bytes
};

}  // namespace wirra
