// Reading the library's settings file.
#include "wirra/conn/wirra_settings.h"

#include <string_view>

#include "platform/folders/folders.h"
#include "platform/ini/ini.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

const char kDefaultStringCipherKeyHex[] = "9e3fa1c07b5d28e46fb0c93d17a2e85c";
const char kDefaultStringCipherIvHex[] = "d8b2e7f41ac60b3be5d7f2a8c41b6e0a";
const char kDefaultIdentifyKeyHex[] =
    "30820122300D06092A864886F70D01010105000382010F003082010A0282010100920BDC"
    "95153D3B82597179B501BFA64DF2BC6C5B278CF9D08C5C5DF090232FB1B2162587924E24"
    "898C146D340565746A25756A0B0B3ACAA9049FBECC6988070471AF9BB611473A443097F7"
    "127E7F361079E8B34BF1075430AA820F3D71A23783C868FDC9CEAEC6EBB9036B87628A52"
    "C08BD74233EC4BE13CE0D168CEC0F982601F64520FF69C68D6196038AB1BAC08D277AE31"
    "B57A85918FB4A0E10AA613DA225E1C7C03B1023987E8FC9870F7830FD2B25B829DEE1857"
    "75161B6F3E347482382AD6BEE64BF9EAC507CF02C8D6E594854BFA25EAE2EB40461B612F"
    "64FA34C95B209267743DCF4CE5A1C37511018F0C3FE65080176D96F5E8BF8AC3D6A7479A"
    "D10203010001";

namespace {

// True only for exactly 32 characters that are all hex digits of either case. A "0x" prefix or a
// space fails on its character, and 31 or 33 digits fail on the size.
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
  // An empty path returns the built-in settings without touching the file system.
  if (path.empty()) return settings;
  // When the file cannot be used, every setting keeps its built-in value: the cipher key and IV,
  // an empty pin, and the default identify key.
  if (const std::string fault = platform::ProfileFileFault(path); !fault.empty()) {
    WLOG(ERROR) << "LoadWirraSettings " << fault << ", the built-in settings stay, path=" << path;
    return settings;
  }
  const std::string key = platform::GetProfileString("string_cipher", "key", "", path);
  const std::string iv = platform::GetProfileString("string_cipher", "iv", "", path);

  // Both must be 16-byte values written as 32 hex digits, or neither is taken.
  const bool key_ok = key.empty() || IsHex32(key);
  const bool iv_ok = iv.empty() || IsHex32(iv);
  // The key and IV are taken together or not at all. For example, a valid key with iv "abc" keeps
  // both defaults, and the log names the iv. When both are bad, the log names only the key.
  if (key_ok && iv_ok) {
    if (!key.empty()) settings.string_cipher_key_hex = key;
    if (!iv.empty()) settings.string_cipher_iv_hex = iv;
  } else {
    WLOG(ERROR) << "LoadWirraSettings string_cipher " << (key_ok ? "iv" : "key")
                << " is not 32 hex digits; the built-in key and iv stay, path=" << path;
  }
  // The pin is taken as written, with no check here; an absent value yields an empty pin.
  settings.login_server_key_pin = platform::GetProfileString("login_server", "key_pin", "", path);

  const std::string identify_key =
      platform::GetProfileString("longlink", "identify_key", "", path);
  if (!identify_key.empty()) {
    // A key for which RsaPublicKeyBytes returns 0 is logged and dropped, so the default identify
    // key stays.
    if (RsaPublicKeyBytes(identify_key) != 0)
      settings.identify_key_hex = identify_key;
    else
      WLOG(ERROR) << "LoadWirraSettings longlink identify_key is not an RSA public key, path="
                  << path;
  }
  return settings;
}

}  // namespace wirra
