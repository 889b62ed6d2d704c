// The one rule that keeps secrets out of log lines, used by every log writer
// of every library and program (files and console alike).
//
// The value of every URL query or form parameter ("name=value", also
// percent-encoded as "name%3Dvalue" inside another parameter), JSON member
// ("name": value, quoted or not, blanks allowed around the colon), header
// ("Name: value" up to the end of the line) and URL user password
// ("scheme://user:password@host") whose name, compared without case and
// after percent-decoding, contains key, token, pass, pwd, auth, session,
// secret, sign, code or captcha, is written as "****(length)", the length
// being the value's bytes as they stood. Masking a masked text changes
// nothing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace common {

// The text with every secret value masked.
std::string MaskSecrets(std::string_view text);

// The same into out: at most size - 1 bytes and a zero (what does not fit is
// cut). Returns the bytes written. Allocates nothing.
size_t MaskSecretsTo(std::string_view text, char* out, size_t size);

// "****(length)": what a masked value of length bytes is written as.
std::string MaskedValue(size_t length);

// True when name, percent-decoded and compared without case, contains one of
// the secret words.
bool IsSecretName(std::string_view name);

}  // namespace common
