// Settings of the client connection library read from "config/wirra.ini"
// beside the programs: the string cipher's default key and IV, an optional
// pin of the login server's public key, and the public key under which the
// long link's identify body is enciphered.
#pragma once

#include <string>

namespace wirra {

// Defaults of the string cipher, used when the settings file does not name
// other values.
extern const char kDefaultStringCipherKeyHex[];
extern const char kDefaultStringCipherIvHex[];
// The long-link server's RSA public key (2048 bits, X.509 SubjectPublicKeyInfo
// DER as hex) used when the settings file names none.
extern const char kDefaultIdentifyKeyHex[];

struct WirraSettings {
  std::string string_cipher_key_hex = kDefaultStringCipherKeyHex;  // 32 hex digits
  std::string string_cipher_iv_hex = kDefaultStringCipherIvHex;    // 32 hex digits
  // Empty: any server key is taken. Otherwise the login server's key must be
  // this one (hex DER, or the SHA-256 of the DER as 64 hex digits).
  std::string login_server_key_pin;
  std::string identify_key_hex = kDefaultIdentifyKeyHex;
};

// "<program folder>config/wirra.ini".
std::string WirraSettingsPath();

// Reads the file with the local INI reader (platform/ini):
//   [string_cipher]  key=<32 hex digits>  iv=<32 hex digits>
//   [login_server]   key_pin=<hex>
//   [longlink]       identify_key=<hex DER of an RSA public key>
// A missing file or a missing or malformed value keeps the default (a
// malformed cipher value is logged).
WirraSettings LoadWirraSettings(const std::string& path);

}  // namespace wirra
