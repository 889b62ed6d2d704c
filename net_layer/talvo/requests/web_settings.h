// talvo's settings: <program folder>/config/talvo.ini. A setting that is
// missing or not valid keeps its built-in default; a key is never logged.
#pragma once

#include <string>

namespace talvo {

// The 24-character triple-DES key of the account pages' parameters
// ([phone] param_key).
const std::string& PhoneParamKey();

// The value's bytes (zero-filled to whole 8-byte blocks) enciphered with
// triple DES EDE in ECB mode under key, as lowercase hex; "" for "".
std::string EncryptWebParam(const std::string& value, const std::string& key);

}  // namespace talvo
