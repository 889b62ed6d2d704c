// Character classes and account-text validators.
#include "common/account_text.h"

#include <cstring>

namespace common {

namespace {

constexpr const char* kProvinceCodes[] = {
    "11", "12", "13", "14", "15", "21", "22", "23", "31", "32", "33", "34",
    "35", "36", "37", "41", "42", "43", "44", "45", "46", "50", "51", "52",
    "53", "54", "61", "62", "63", "64", "65", "71", "81", "82", "91"};
// Weight of each of the first 17 characters of a resident identity number: CheckResidentIdNumber
// multiplies digit i by kIdWeights[i] and sums the products.
constexpr int kIdWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
// The expected 18th character, indexed by the weighted sum modulo 11. For example, a sum of 233
// gives 233 % 11 = 2, so the text must end in 'X'.
constexpr char kIdCheckChars[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};

}  // namespace

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '-' || c == '_';
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

// ASCII only: 32 is the distance from 'A' to 'a'. Every other byte, including the bytes of
// multi-byte text, is returned unchanged.
char ToLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsAllDigits(const char* text) {
  if (text == nullptr) return false;
  // Reads at most 41 bytes, which is enough to tell a 40-digit text from a longer one without
  // scanning the rest.
  size_t n = strnlen(text, 41);
  if (n == 0 || n > 40) return false;
  for (size_t i = 0; i < n; ++i) {
    if (!IsDigitChar(text[i])) return false;
  }
  return true;
}

bool IsNameCharsOnly(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char* p = text; *p; ++p) {
    if (!IsNameChar(*p)) return false;
  }
  return true;
}

bool IsNameText(const char* text, size_t max_length, bool default_value) {
  // A null or empty text yields default_value, so the caller decides whether an absent name
  // passes. Dots and braces are allowed besides the name characters.
  if (text == nullptr || *text == '\0') return default_value;
  size_t n = 0;
  for (const char* p = text; *p; ++p, ++n) {
    char c = *p;
    if (!IsNameChar(c) && c != '.' && c != '{' && c != '}') return false;
    // n counts the characters before this one, so the text fails as soon as it grows past
    // max_length. A max_length of 0 means no limit.
    if (max_length != 0 && n + 1 > max_length) return false;
  }
  return true;
}

bool IsMobileNumber(const char* text, size_t length) {
  if (text == nullptr) return false;
  if (length == 0) length = strlen(text);
  const char* number;
  // The 13-character form carries "86" before the 11-digit number. The leading '1' is tested after
  // that prefix, while the digit loop below covers the whole text, prefix included.
  if (length == 13 && text[0] == '8' && text[1] == '6') {
    number = text + 2;
  } else if (length == 11) {
    number = text;
  } else {
    return false;
  }
  if (number[0] != '1') return false;
  // Only the given bytes are read, so an unterminated text stays in bounds.
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigitChar(text[i])) return false;
  }
  return true;
}

bool IsEmailAddress(const char* text) {
  if (text == nullptr) return false;
  ptrdiff_t at = -1;
  ptrdiff_t dot = -1;
  ptrdiff_t i = 0;
  for (; text[i]; ++i) {
    char c = text[i];
    if (c == '@') {
      if (at >= 0) return false;
      at = i;
    } else if (c == '.') {
      dot = i;
    } else if (!IsNameChar(c)) {
      return false;
    }
  }
  return at > 0 && dot > 0 && dot > at && dot != i - 1;
}

bool IsProvinceCode(const char* text) {
  // Both leading characters must be present, so a one-character text never has its terminator
  // compared.
  if (text == nullptr || text[0] == '\0' || text[1] == '\0') return false;
  for (const char* code : kProvinceCodes) {
    if (text[0] == code[0] && text[1] == code[1]) return true;
  }
  return false;
}

int CheckResidentIdNumber(const char* text, size_t length) {
  if (text == nullptr) return -1;
  if (length == 0) length = strlen(text);
  if (length != 18) return -1;
  for (size_t i = 0; i < 18; ++i) {
    char c = text[i];
    if (IsDigitChar(c)) continue;
    // Only the 18th character may be a letter, 'X' or 'x'. A letter anywhere else gives -2.
    if (i == 17 && (c == 'X' || c == 'x')) continue;
    return -2;
  }
  if (!IsProvinceCode(text)) return -3;
  int sum = 0;
  for (size_t i = 0; i < 17; ++i) sum += (text[i] - '0') * kIdWeights[i];
  return kIdCheckChars[sum % 11] == text[17] ? 0 : -5;
}

bool IsResidentIdNumber(const char* text, size_t length) {
  return CheckResidentIdNumber(text, length) == 0;
}

int ClassifyAccountString(const char* text) {
  if (text == nullptr) return kAccountInvalid;
  size_t n = strlen(text);
  if (n <= 4) return kAccountInvalid;
  // Order matters, because an 11-digit number starting with '1' is also all digits. So
  // "13800000000" is kAccountMobile, while "12345" falls through to kAccountNumericId.
  if (IsMobileNumber(text, n)) return kAccountMobile;
  if (IsResidentIdNumber(text, n)) return kAccountResidentId;
  if (!IsAllDigits(text)) {
    if (IsEmailAddress(text)) return kAccountEmail;
    // A text holding non-digits that is not an e-mail address counts as a name only when it is
    // shorter than 18 characters.
    return n < 18 ? kAccountName : kAccountInvalid;
  }
  // An all-digit text that is neither a mobile nor an identity number is a numeric id only up to
  // 12 digits, so "1234567890123" is invalid.
  return n <= 12 ? kAccountNumericId : kAccountInvalid;
}

}  // namespace common
