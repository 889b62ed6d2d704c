// Settings of the client connection library read from "config/wirra.ini"
// beside the programs: the string cipher's default key and IV, and an
// optional pin of the login server's public key.
#pragma once

#include <string>

namespace wirra {

// Defaults of the string cipher, used when the settings file does not name
// other values.
extern const char kDefaultStringCipherKeyHex[];
extern const char kDefaultStringCipherIvHex[];

struct WirraSettings {
  std::string string_cipher_key_hex = kDefaultStringCipherKeyHex;  // 32 hex digits
  std::string string_cipher_iv_hex = kDefaultStringCipherIvHex;    // 32 hex digits
  // Empty: any server key is taken. Otherwise the login server's key must be
  // this one (hex DER, or the SHA-256 of the DER as 64 hex digits).
  std::string login_server_key_pin;
};

// "<program folder>config/wirra.ini".
std::string WirraSettingsPath();

// Reads the file:
//   [string_cipher]  key=<32 hex digits>  iv=<32 hex digits>
//   [login_server]   key_pin=<hex>
// A missing file or a missing or malformed value keeps the default (a
// malformed cipher value is logged).
WirraSettings LoadWirraSettings(const std::string& path);

}  // namespace wirra
