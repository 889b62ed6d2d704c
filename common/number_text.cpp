// Rounding, powers and size texts.
#include "common/number_text.h"

#include <cstdlib>
#include <cstring>

#include "common/account_text.h"
#include "common/bounded_text.h"
#include "platform/text/text.h"

namespace common {

unsigned RoundUpToMultiple(unsigned a, unsigned b) {
  if (b == 0) return a;
  if (a == 0) return b;
  if (a % b == 0) return a;
  return (a / b + 1) * b;
}

int64_t IntPower(int a, int b) {
  if (a == 0) return 0;
  if (b == 0) return 1;
  if (b < 0) return 0;
  uint64_t base = a < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(a))
                        : static_cast<uint64_t>(a);
  uint64_t result = 1;
  for (unsigned e = static_cast<unsigned>(b); e != 0; e >>= 1) {
    if (e & 1u) result *= base;
    base *= base;
  }
  if (a < 0 && (b & 1)) result = 0 - result;
  return static_cast<int64_t>(result);
}

uint64_t ParseSizeText(const char* text) {
  if (text == nullptr) return 0;
  char buffer[80];
  CopyLowerAscii(text, buffer, sizeof(buffer));
  size_t n = strlen(buffer);
  if (n > 0 && buffer[n - 1] == 'b') buffer[--n] = '\0';
  uint64_t unit = 1;  // a bare number counts as bytes
  if (n > 0) {
    switch (buffer[n - 1]) {
      case 'k': unit = 1024; break;
      case 'm': unit = 0x100000; break;
      case 'g': unit = 0x40000000; break;
      default: break;
    }
    if (unit != 1) buffer[--n] = '\0';
  }
  if (!IsAllDigits(buffer)) return 0;
  // Up to 40 digits: saturate rather than wrap.
  uint64_t value = strtoull(buffer, nullptr, 10);
  if (value > UINT64_MAX / unit) return UINT64_MAX;
  return value * unit;
}

int DigitRunValue(std::string_view text, int index, size_t max_digits) {
  if (index < 0) return 0;
  int run = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (!IsDigitChar(text[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && IsDigitChar(text[i])) ++i;
    if (run++ == index) {
      const size_t n = i - start < max_digits ? i - start : max_digits;
      return platform::ParseLeadingInt(text.substr(start, n));
    }
  }
  return 0;
}

}  // namespace common
