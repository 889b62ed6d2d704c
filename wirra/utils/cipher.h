// Hexadecimal and Base64 text, RSAES-OAEP (SHA-1) under a hex X.509 key and
// the CRC-32 of a file. Crypto++ errors never leave these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace CryptoPP {
class RandomNumberGenerator;
}

namespace wirra {

// Two upper-case digits per byte, high nibble first.
void HexEncode(std::string& out, const void* data, size_t length);
std::string HexEncode(std::string_view bytes);

// Digits of either case; other characters are skipped, a trailing lone digit
// is dropped. True when at least one byte resulted and it fits *length bytes
// of out; then *length is the byte count. Otherwise out and *length stay.
bool HexDecode(std::string_view hex, uint8_t* out, size_t* length);
// The decoded bytes of hex, unbounded (same digit rules).
std::string HexDecodeToString(std::string_view hex);

// RFC 4648 alphabet, '=' padding, no line breaks. out holds 4*ceil(n/3)+1
// bytes; it is zero-terminated. Returns the number of characters written.
int Base64Encode(char* out, const uint8_t* data, size_t length);
bool Base64EncodeString(std::string_view in, std::string& out);

// RSAES-OAEP with SHA-1 and MGF1 under the DER SubjectPublicKeyInfo given as
// hexadecimal text. out = the raw cipher text, or empty when the key is not
// usable (logged) or the plain text is longer than the key allows.
// Returns whether out holds a cipher text.
bool RsaOaepEncrypt(CryptoPP::RandomNumberGenerator& rng, std::string& out,
                    std::string_view public_key_hex, std::string_view plain);
// Same, with a new self-seeding generator (32 bytes from the system).
bool RsaOaepEncrypt(std::string& out, std::string_view public_key_hex, std::string_view plain);

// Size of the RSA modulus in bytes of a hex DER key, 0 when it does not load.
size_t RsaPublicKeyBytes(std::string_view public_key_hex);

// CRC-32 (IEEE 802.3) of the whole file as 8 upper-case digits of the digest
// bytes, least significant byte of the CRC first. Empty when the file cannot
// be read.
void FileCrc32Hex(std::string& out, const std::string& path);

// The two digests that describe a file to the file server, from one pass over
// the file (the UTF-8 path in the locale's code page): crc32 as FileCrc32Hex
// and md5 as CMd5::SampledFileDigest give them. Both empty when the file is
// not a regular one or cannot be read to its size; md5 empty for an empty
// file.
void FileUploadDigests(const std::string& utf8_path, std::string& crc32, std::string& md5);

}  // namespace wirra
