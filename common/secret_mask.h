// The one rule that keeps secrets out of log lines, used by every log writer
// of every library and program (files and console alike).
//
// The value of every URL query or form parameter ("name=value", also
// percent-encoded as "name%3Dvalue" inside another parameter), JSON member
// ("name": value, quoted or not, blanks allowed around the colon), header
// ("Name: value" up to the end of the line) and URL user password
// ("scheme://user:password@host") whose name, compared without case and
// after percent-decoding, contains key, token, pass, pwd, auth, session,
// secret, sign, code, captcha or phone, is written as "****(length)", the
// length being the value's bytes as they stood (a value in the user part of
// a URL's authority ends at the password's colon or at the '@'). A live secret
// registered by value (AddSecretValue) is masked the same way wherever it
// stands, whatever names it; values that overlap are masked as one.
//
// What reads "****(digits)" is masked already: it stays as it is, a named
// value that begins with it is left as it is, a registered value is not found
// where it would take in any of its bytes, and no name reaches back into a
// value before it. So masking a masked text changes nothing.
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

// A command-line option that names a secret ("--token", "-password") or is a
// short form of a secret word ("-p", "--pw"): the argument after it is its
// value and is logged masked.
bool IsSecretOption(std::string_view argument);

// Registers a live secret (a session key, a credential, a verification
// code): from now on every appearance of its bytes, and of its
// percent-encoded form, is masked (a value shorter than 8 bytes, such as a
// verification code, only where it stands as a word of its own: neither a
// letter, a digit nor a masked value beside it). Values shorter than
// kMinSecretValue are not taken, as they would mask ordinary text; the newest
// kMaxSecretValues are kept. The registry is the library's own (each library
// links its own copy of this one).
inline constexpr size_t kMinSecretValue = 4;
inline constexpr size_t kMaxSecretValues = 64;
void AddSecretValue(std::string_view value);
// Forgets every registered value.
void ClearSecretValuesForTesting();

}  // namespace common
