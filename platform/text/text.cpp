// Byte-text primitives.
#include "platform/text/text.h"

#include <cstring>
#include <limits>

namespace platform {
namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string_view TrimView(std::string_view s, std::string_view set) {
  // When every byte of s is in set, the result is the empty view at the end of s, so "   " gives
  // "".
  const size_t first = s.find_first_not_of(set);
  if (first == std::string_view::npos) return s.substr(s.size());
  const size_t last = s.find_last_not_of(set);
  return s.substr(first, last - first + 1);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

std::int64_t ParseLeadingInt64(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && kWhiteSpace.find(s[i]) != std::string_view::npos) ++i;
  bool negative = false;
  // A sign is taken only right after the white space; "-" with no digits still reads 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulated as a negative number, so that the lowest value is reachable.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool clamped = false;
  for (; i < s.size() && IsDigit(s[i]); ++i) {
    const int digit = s[i] - '0';
    // value is never positive, and value * 10 - digit stays at or above kMin exactly when value >=
    // (kMin + digit) / 10, the division truncating toward zero. With value -922337203685477580,
    // digit 8 passes and gives kMin; digit 9 gives the bound -922337203685477579 and clamps.
    if (clamped || value < (kMin + digit) / 10) {
      // The digits after the clamp are still read through, but they change nothing.
      clamped = true;
      continue;
    }
    value = value * 10 - digit;
  }
  if (clamped) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
  if (negative) return value;
  // A positive "9223372036854775808" accumulates exactly kMin, whose negation would overflow, so
  // it reads as the maximum.
  return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

int ParseLeadingInt(std::string_view s) {
  const std::int64_t v = ParseLeadingInt64(s);
  if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

std::int64_t ParseLeadingInt64(const char* text) { return text != nullptr ? ParseLeadingInt64(std::string_view(text)) : 0; }

int ParseLeadingInt(const char* text) { return text != nullptr ? ParseLeadingInt(std::string_view(text)) : 0; }

std::size_t CopyBounded(char* dest, std::size_t size, std::string_view s) {
  if (dest == nullptr || size == 0) return 0;
  // n is the smaller of s.size() and size - 1, which leaves room for the terminator.
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  if (n > 0) {
    // A zero byte within the first n bytes shortens the copy to the bytes before it.
    if (const void* zero = std::memchr(s.data(), '\0', n)) n = static_cast<size_t>(static_cast<const char*>(zero) - s.data());
    std::memmove(dest, s.data(), n);
  }
  dest[n] = '\0';
  return n;
}

std::string_view FieldText(const char* field, std::size_t size) {
  if (field == nullptr) return {};
  const void* zero = std::memchr(field, '\0', size);
  // Without a zero byte in the field, all size bytes are the text.
  return std::string_view(field, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size);
}

bool TakeLine(std::string_view& text, std::string_view& line, std::size_t max_length) {
  line = {};
  if (text.empty()) return false;
  const size_t end = text.find_first_of("\r\n");
  // With no line end, end is npos and the line is the rest of text, up to max_length. E.g.
  // "abc\r\n\r\ndef" gives "abc" and leaves "def".
  line = text.substr(0, end < max_length ? end : max_length);
  text.remove_prefix(line.size());
  const size_t next = text.find_first_not_of("\r\n");
  text.remove_prefix(next == std::string_view::npos ? text.size() : next);
  return true;
}

bool IsTrueWord(std::string_view s) { return s == "1" || s == "true" || s == "TRUE"; }

bool IsTrueWord(const char* text) { return text != nullptr && IsTrueWord(std::string_view(text)); }

}  // namespace platform
