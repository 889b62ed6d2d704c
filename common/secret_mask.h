// The one rule that keeps secrets out of log lines, used by every log writer
// of every library and program (files and console alike).
//
// The value of every URL query or form parameter ("name=value", also
// percent-encoded as "name%3Dvalue" inside another parameter), JSON member
// ("name": value, quoted or not, blanks allowed around the colon), header
// ("Name: value" or "Name:value" up to the end of the line, whatever the
// value begins with; inside a URL's authority only with the blank; "Name::"
// is a scope) and URL user password ("scheme://user:password@host") whose
// name, compared without case and after percent-decoding, contains key,
// token, pass, pwd, auth, session, secret, sign, code, captcha or phone, is
// written as "****(length)", the length being the value's bytes as they
// stood (a value in the user part of a URL's authority ends at the
// password's colon or at the '@'). A secret registered by value
// (AddSecretValue, LiveSecretValue) is masked the same way wherever it
// stands, whatever names it; values that overlap are masked as one.
//
// What reads "****(digits)" is masked already: it stays as it is (inside a
// header's value, which is masked whole unless it is one masked value), a
// named value that begins with it ends there, a registered value is not found
// where it would take in any of its bytes, and no name reaches back into a
// value before it. So masking a masked text changes nothing. Nothing reaches
// over a line end ('\r', '\n'): masking a text is masking each of its lines.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Registers a short-lived secret (a phone number, a verification code, its
// token): from now on every appearance of its bytes, and of its
// percent-encoded form, is masked (a value shorter than 8 bytes, such as a
// verification code, only where it stands as a word of its own: neither a
// letter, a digit nor a masked value beside it). A value is looked for a line
// at a time: each line of it (of kMinSecretValue bytes or more) counts as a
// value of its own. Values shorter than kMinSecretValue are not taken, as they
// would mask ordinary text; the newest kMaxSecretValues are kept. The registry
// is the library's own (each library links its own copy of this one).
inline constexpr size_t kMinSecretValue = 4;
inline constexpr size_t kMaxSecretValues = 64;
void AddSecretValue(std::string_view value);

// A live secret (a session key, a saved login, a credential), masked as a
// registered value for as long as its holder keeps it: neither short-lived
// values nor other live ones push it out, and the holders alive bound how
// many are kept. Set replaces the holder's value (a value too short to be
// taken only drops it); the value replaced, and the one held when the holder
// goes, stays registered as a short-lived one once no other holder keeps it.
// Set may be called from any thread.
class LiveSecretValue {
 public:
  LiveSecretValue();
  ~LiveSecretValue();
  LiveSecretValue(const LiveSecretValue&) = delete;
  LiveSecretValue& operator=(const LiveSecretValue&) = delete;

  void Set(std::string_view value);

 private:
  const uint64_t holder_;
};

// Forgets every registered value.
void ClearSecretValuesForTesting();

}  // namespace common
