// AesCipherKey over Crypto++'s AES and CBC mode.
#include "wirra/utils/aes_cipher_key.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include <cstring>
#include <exception>

#include "wirra/utils/cipher.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// Shared by EncryptCbc and DecryptCbc. Mode is Crypto++'s CBC encryption or decryption type, keyed
// with the first key_length bytes of k.key and the 16-byte IV; the filter adds or checks the
// padding.
template <class Mode>
platform::StatusOr<std::string> RunCbc(const AesCipherKey& k, std::string_view in) {
  std::string out;
  // Empty input returns before Crypto++ is reached, so an empty plain text gives empty output
  // rather than one block of padding.
  if (in.empty()) return out;
  try {
    Mode mode(k.key, static_cast<size_t>(k.key_length), k.iv);
    // The true argument pumps all input at once, so out is complete when the constructor returns;
    // a bad cipher length or padding throws here and becomes the error status.
    CryptoPP::StringSource source(reinterpret_cast<const CryptoPP::byte*>(in.data()), in.size(),
                                  true,
                                  new CryptoPP::StreamTransformationFilter(
                                      mode, new CryptoPP::StringSink(out)));
    return out;
  } catch (const std::exception& e) {
    return platform::Status::Error(e.what());
  }
}

}  // namespace

bool AesCipherKey::SetKeyFromHex(std::string_view key_hex, std::string_view iv_hex) {
  // These limits keep the decoded bytes at most 32 and 16, since each byte needs two digits.
  if (key_hex.size() > 64 || iv_hex.size() > 32) return false;
  uint8_t buffer[128];
  size_t n = sizeof(buffer);
  if (HexDecode(key_hex, buffer, &n)) {
    // Example: 32 digits give 16 bytes (AES-128) and 64 give 32 (AES-256); 48 digits give 24 bytes
    // and return false with the old key kept.
    if (n != 16 && n != 32) return false;
    std::memcpy(key, buffer, n);
    key_length = static_cast<int32_t>(n);
  }
  n = sizeof(buffer);
  // The key is already stored at this point, so a bad IV returns false with the new key in place.
  if (HexDecode(iv_hex, buffer, &n)) {
    if (n != 16) return false;
    std::memcpy(iv, buffer, 16);
  }
  return true;
}

platform::StatusOr<std::string> AesCipherKey::EncryptCbc(std::string_view plain) const {
  return RunCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption>(*this, plain);
}

platform::StatusOr<std::string> AesCipherKey::DecryptCbc(std::string_view cipher) const {
  return RunCbc<CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption>(*this, cipher);
}

void AesCipherKey::Generate() {
  key_length = 16;
  CryptoPP::AutoSeededRandomPool rng(false, 32);
  rng.GenerateBlock(key, 16);
  rng.GenerateBlock(iv, 16);
}

std::string AesCipherKey::KeyHex() const {
  std::string out;
  HexEncode(out, key, static_cast<size_t>(key_length));
  return out;
}

std::string AesCipherKey::IvHex() const {
  std::string out;
  HexEncode(out, iv, sizeof(iv));
  return out;
}

}  // namespace wirra
