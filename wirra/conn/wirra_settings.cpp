// Reading the library's settings file.
#include "wirra/conn/wirra_settings.h"

#include <string_view>

#include "common/path_utils.h"
#include "platform/folders/folders.h"
#include "wirra/conn/ini_store.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

const char kDefaultStringCipherKeyHex[] = "9e3fa1c07b5d28e46fb0c93d17a2e85c";
const char kDefaultStringCipherIvHex[] = "d8b2e7f41ac60b3be5d7f2a8c41b6e0a";

namespace {

bool IsHex32(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::string WirraSettingsPath() { return platform::ProgramDir() + "config/wirra.ini"; }

WirraSettings LoadWirraSettings(const std::string& path) {
  WirraSettings settings;
  std::string text;
  if (path.empty() || !common::ReadFileToString(path.c_str(), text)) return settings;
  IniStore store;
  store.Parse(text);

  // Both must be 16-byte values written as 32 hex digits, or neither is taken.
  const std::string& key = store.Get("string_cipher", "key");
  const std::string& iv = store.Get("string_cipher", "iv");
  const bool key_ok = key.empty() || IsHex32(key);
  const bool iv_ok = iv.empty() || IsHex32(iv);
  if (key_ok && iv_ok) {
    if (!key.empty()) settings.string_cipher_key_hex = key;
    if (!iv.empty()) settings.string_cipher_iv_hex = iv;
  } else {
    WLOG(ERROR) << "LoadWirraSettings string_cipher " << (key_ok ? "iv" : "key")
                << " is not 32 hex digits; the built-in key and iv stay, path=" << path;
  }
  settings.login_server_key_pin = store.Get("login_server", "key_pin");
  return settings;
}

}  // namespace wirra
