/*
 * Reads the account pages' parameter key from the program's config/talvo.ini. It falls back to the
 * built-in key when the file is faulty, the setting is empty or it is not 24 characters long. It
 * also enciphers a parameter value under a key as hex text. PhoneParamKey keeps its first result
 * for the life of the process, so later edits to the file have no effect.
 */
#include "net_layer/talvo/requests/web_settings.h"

#include <vector>

#include "common/des3.h"
#include "net_layer/talvo/core/debug_log.h"
#include "platform/folders/folders.h"
#include "platform/ini/ini.h"

namespace talvo {
namespace {

constexpr char kDefaultPhoneParamKey[] = "W3NQ7BZ9XM1CD6FV8KJ4GT2P";
constexpr size_t kKeyLength = 24;

}  // namespace

const std::string& PhoneParamKey() {
  static const std::string key = [] {
    std::string path = platform::ProgramDir();
    if (!path.empty() && path.back() != '/') path += '/';
    path += "config/talvo.ini";
    if (const std::string fault = platform::ProfileFileFault(path); !fault.empty()) {
      LogMessage("config/talvo.ini %s; the built-in key is used", fault.c_str());
      return std::string(kDefaultPhoneParamKey);
    }
    std::string value = platform::GetProfileString("phone", "param_key", "", path);
    if (value.empty()) return std::string(kDefaultPhoneParamKey);
    if (value.size() != kKeyLength) {
      LogMessage("config/talvo.ini: [phone] param_key must be %d characters; the built-in key "
                 "is used",
                 int(kKeyLength));
      return std::string(kDefaultPhoneParamKey);
    }
    return value;
  }();
  return key;
}

std::string EncryptWebParam(const std::string& value, const std::string& key) {
  if (value.empty()) return {};
  // The cipher reads a C text: the value up to its first zero byte.
  std::vector<char> hex((value.size() / 8 + 1) * 16 + 1);
  // The buffer holds 16 hex characters for each of value.size()/8+1 blocks, plus a terminator; a
  // 10-byte value gives 2 blocks, so 33 chars. A nonzero return from the cipher gives "".
  if (common::DES3_EncodeToHex(value.c_str(), hex.data(), int(hex.size()), key.c_str()) != 0) {
    return {};
  }
  return hex.data();
}

}  // namespace talvo
