// Byte-text primitives that every layer shares: trimming, ASCII case-blind
// comparison, clamped decimal parsing, bounded copies into fixed fields and
// the words that read as "true". Nothing here allocates or fails; only ASCII
// letters are ever case-folded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr std::string_view kBlank = " ";
inline constexpr std::string_view kBlankOrTab = " \t";
inline constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";

// s without the leading and trailing bytes that occur in set.
std::string_view TrimView(std::string_view s, std::string_view set = kBlank);

// Equal byte for byte once 'A'-'Z' are lowered on both sides.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);

// The decimal number at the start of s the way atoi reads it (white space,
// an optional sign, digits; 0 without digits), clamped to the type's range
// instead of overflowing. A null text reads 0.
std::int64_t ParseLeadingInt64(std::string_view s);
int ParseLeadingInt(std::string_view s);
std::int64_t ParseLeadingInt64(const char* text);
int ParseLeadingInt(const char* text);

// Copies s into a buffer of size bytes (terminator included): at most
// size - 1 bytes, ending early at a zero byte of s, always terminated.
// Returns the bytes copied; nothing is written for size 0. Bytes of the
// buffer behind the terminator are left as they are.
std::size_t CopyBounded(char* dest, std::size_t size, std::string_view s);
template <std::size_t N>
std::size_t CopyBounded(char (&dest)[N], std::string_view s) {
  return CopyBounded(dest, N, s);
}

// The text of a fixed field that may lack its terminator.
std::string_view FieldText(const char* field, std::size_t size);
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// The next line of text: the bytes before the first CR or LF, at most
// max_length of them. text then starts behind them and behind every CR and
// LF that follows, so runs of line ends end one line and a longer line is
// continued by the next call. False (line empty) when text is empty.
bool TakeLine(std::string_view& text, std::string_view& line,
              std::size_t max_length = std::string_view::npos);

// Exactly "1", "true" or "TRUE"; a null text is not.
bool IsTrueWord(std::string_view s);
bool IsTrueWord(const char* text);

}  // namespace platform
