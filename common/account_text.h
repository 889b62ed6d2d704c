// Character classes and the validators of the account texts users type:
// mobile numbers, e-mail addresses, resident identity numbers and names.
#pragma once

#include <cstddef>

namespace common {

bool IsNameChar(char c);  // 0-9 A-Z a-z - _
bool IsDigitChar(char c);
char ToLowerChar(char c);
bool IsAllDigits(const char* text);  // 1 to 40 digits
bool IsNameCharsOnly(const char* text);
bool IsNameText(const char* text, size_t max_length, bool default_value);
bool IsMobileNumber(const char* text, size_t length = 0);
bool IsEmailAddress(const char* text);
bool IsProvinceCode(const char* text);
// 0 valid, -1 not 18 characters, -2 bad character, -3 unknown province,
// -5 wrong check character.
int CheckResidentIdNumber(const char* text, size_t length = 0);
bool IsResidentIdNumber(const char* text, size_t length = 0);

enum AccountKind {
  kAccountNumericId = 0,
  kAccountName = 1,
  kAccountMobile = 2,
  kAccountEmail = 3,
  kAccountResidentId = 4,
  kAccountInvalid = 6,
};
int ClassifyAccountString(const char* text);

}  // namespace common
