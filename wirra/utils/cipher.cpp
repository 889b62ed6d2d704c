// Hex, Base64 and RSA-OAEP over Crypto++.
#include "wirra/utils/cipher.h"

#include <cryptopp/filters.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <exception>

#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// -1 marks a non-digit; HexDecodeToString skips such characters instead of failing.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

using RsaOaepSha1Encryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;

// Hex text is decoded to DER and loaded as a public key; a key that does not parse throws out of
// Load, so every caller wraps this in try.
bool LoadPublicKey(RsaOaepSha1Encryptor& encryptor, std::string_view public_key_hex) {
  std::string der = HexDecodeToString(public_key_hex);
  CryptoPP::StringSource source(der, true);
  encryptor.AccessKey().Load(source);
  return true;
}

}  // namespace

void HexEncode(std::string& out, const void* data, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  out.clear();
  out.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // Example: byte 0x3A gives '3' then 'A'.
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
}

std::string HexEncode(std::string_view bytes) {
  std::string out;
  HexEncode(out, bytes.data(), bytes.size());
  return out;
}

std::string HexDecodeToString(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  // high holds the first digit of a pending pair, -1 when none. Example: "1z2" skips 'z' and
  // yields the byte 0x12; a lone last digit stays in high and is dropped.
  int high = -1;
  for (char c : hex) {
    int v = HexValue(c);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>((high << 4) | v));
      high = -1;
    }
  }
  return out;
}

bool HexDecode(std::string_view hex, uint8_t* out, size_t* length) {
  if (out == nullptr || length == nullptr) return false;
  std::string bytes = HexDecodeToString(hex);
  // Nothing decoded and too many bytes both return before the copy, so the caller's buffer and
  // *length stay as they were.
  if (bytes.empty() || bytes.size() > *length) return false;
  std::copy(bytes.begin(), bytes.end(), out);
  *length = bytes.size();
  return true;
}

int Base64Encode(char* out, const uint8_t* data, size_t length) {
  char* p = out;
  size_t i = 0;
  // Each full group of 3 bytes is one 24-bit value cut into four 6-bit indexes.
  for (; i + 3 <= length; i += 3) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = kBase64Alphabet[(v >> 6) & 63];
    *p++ = kBase64Alphabet[v & 63];
  }
  // Example: 4 bytes leave rest 1, so the last byte gives two characters plus "==", 8 characters
  // in all.
  size_t rest = length - i;
  if (rest == 2) {
    uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = kBase64Alphabet[(v >> 6) & 63];
    *p++ = '=';
  } else if (rest == 1) {
    uint32_t v = uint32_t{data[i]} << 16;
    *p++ = kBase64Alphabet[(v >> 18) & 63];
    *p++ = kBase64Alphabet[(v >> 12) & 63];
    *p++ = '=';
    *p++ = '=';
  }
  *p = '\0';
  return static_cast<int>(p - out);
}

bool Base64EncodeString(std::string_view in, std::string& out) {
  // Room for 4*ceil(n/3) characters plus the terminator; for n = 4, (4+2)/3 = 2 gives 9 bytes, and
  // the resize keeps the 8 characters.
  std::string work(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = Base64Encode(work.data(), reinterpret_cast<const uint8_t*>(in.data()), in.size());
  work.resize(static_cast<size_t>(n));
  out.swap(work);
  return true;
}

bool RsaOaepEncrypt(CryptoPP::RandomNumberGenerator& rng, std::string& out,
                    std::string_view public_key_hex, std::string_view plain) {
  out.clear();
  try {
    RsaOaepSha1Encryptor encryptor;
    LoadPublicKey(encryptor, public_key_hex);
    // The OAEP limit follows from the modulus; with SHA-1 it is the modulus bytes minus 42, e.g.
    // 214 for a 2048-bit key. A longer text returns false with out empty.
    if (plain.size() > encryptor.FixedMaxPlaintextLength()) return false;
    // The cipher text is exactly the modulus length, e.g. 256 bytes for a 2048-bit key.
    out.resize(encryptor.FixedCiphertextLength());
    encryptor.Encrypt(rng, reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size(),
                      reinterpret_cast<CryptoPP::byte*>(out.data()));
  } catch (const std::exception& e) {
    out.clear();
    WLOG(ERROR) << "RsaOaepEncrypt error, msg=" << e.what();
    return false;
  }
  return !out.empty();
}

bool RsaOaepEncrypt(std::string& out, std::string_view public_key_hex, std::string_view plain) {
  try {
    // Seeding the pool can throw when system entropy is unavailable; the inner overload's catch
    // covers only key loading and encryption, so that case is caught here.
    CryptoPP::AutoSeededRandomPool rng(false, 32);
    return RsaOaepEncrypt(rng, out, public_key_hex, plain);
  } catch (const std::exception& e) {
    out.clear();
    WLOG(ERROR) << "RsaOaepEncrypt random pool error, msg=" << e.what();
    return false;
  }
}

size_t RsaPublicKeyBytes(std::string_view public_key_hex) {
  try {
    RsaOaepSha1Encryptor encryptor;
    LoadPublicKey(encryptor, public_key_hex);
    // The cipher text length equals the modulus length in bytes; a key that fails to load reaches
    // the catch and gives 0.
    return encryptor.FixedCiphertextLength();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace wirra
