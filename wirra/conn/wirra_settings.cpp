// Reading the library's settings file.
#include "wirra/conn/wirra_settings.h"

#include "common/path_utils.h"
#include "platform/folders/folders.h"
#include "wirra/conn/ini_store.h"
#include "wirra/utils/aes_cipher_key.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

const char kDefaultStringCipherKeyHex[] = "9e3fa1c07b5d28e46fb0c93d17a2e85c";
const char kDefaultStringCipherIvHex[] = "d8b2e7f41ac60b3be5d7f2a8c41b6e0a";

std::string WirraSettingsPath() { return platform::ProgramDir() + "config/wirra.ini"; }

WirraSettings LoadWirraSettings(const std::string& path) {
  WirraSettings settings;
  std::string text;
  if (path.empty() || !common::ReadFileToString(path.c_str(), text)) return settings;
  IniStore store;
  store.Parse(text);

  const std::string& key = store.Get("string_cipher", "key");
  const std::string& iv = store.Get("string_cipher", "iv");
  if (!key.empty() || !iv.empty()) {
    // Both must be usable 16-byte values, or neither is taken.
    AesCipherKey check;
    const std::string key_hex = key.empty() ? settings.string_cipher_key_hex : key;
    const std::string iv_hex = iv.empty() ? settings.string_cipher_iv_hex : iv;
    if (key_hex.size() == 32 && iv_hex.size() == 32 && check.SetKeyFromHex(key_hex, iv_hex) &&
        check.key_length == 16 && check.KeyHex().size() == 32) {
      settings.string_cipher_key_hex = key_hex;
      settings.string_cipher_iv_hex = iv_hex;
    } else {
      WLOG(ERROR) << "LoadWirraSettings string_cipher key or iv is not 32 hex digits, path="
                  << path;
    }
  }
  settings.login_server_key_pin = store.Get("login_server", "key_pin");
  return settings;
}

}  // namespace wirra
