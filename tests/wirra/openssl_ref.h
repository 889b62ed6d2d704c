// Reference crypto for the tests, over OpenSSL's libcrypto only: it shares
// no code with the client's Crypto++ wrappers.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace wirra_test {

std::string RefAesCbcEncrypt(std::string_view key, std::string_view iv, std::string_view plain);
// Empty with ok=false when the cipher text does not decrypt.
std::string RefAesCbcDecrypt(std::string_view key, std::string_view iv, std::string_view cipher,
                             bool* ok = nullptr);
std::string RefMd5Hex(std::string_view data);
std::string RefSha256(std::string_view data);  // raw 32 bytes
std::string RefRandomBytes(size_t n);

// A 2048-bit (or other size) RSA key pair made by OpenSSL.
class RefRsaKey {
 public:
  explicit RefRsaKey(int bits = 2048);
  // The private key of a PEM file (throws when it cannot be read).
  static std::unique_ptr<RefRsaKey> FromPemFile(const std::string& path);
  ~RefRsaKey();
  RefRsaKey(const RefRsaKey&) = delete;
  RefRsaKey& operator=(const RefRsaKey&) = delete;

  // DER SubjectPublicKeyInfo as upper-case hexadecimal text.
  std::string PublicKeyHex() const;
  // RSAES-OAEP with SHA-1 and MGF1-SHA-1; false when it does not decrypt.
  bool OaepDecrypt(std::string_view cipher, std::string* plain) const;

 private:
  explicit RefRsaKey(void* key) : key_(key) {}
  void* key_;  // EVP_PKEY
};

}  // namespace wirra_test
