// Text toolkit of talvo: tokens and fields, lines, attributes, marked text,
// trimming, null-safe conversions, list joining, Base64 and key=value lists.
// Every function takes caller buffers with their size, copies at most
// size - 1 bytes and terminates; a null text gives the empty result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace talvo {

char* GetNextToken(const char** cursor, const char* delimiter, char* out, size_t out_size);
char* GetSplitField(const char* text, char separator, int index, char* out, size_t out_size,
                    size_t length = 0);
char* SplitAt(const char* text, bool before, bool whole_if_missing, const char* delimiter,
              char* out, size_t out_size);
char* ReadLine(const char** cursor, char* out, size_t out_size);
const char* GetAttrValue(const char* text, const char* name, char* out, size_t out_size);
// A new[] copy of the text between the markers; the caller delete[]s it.
char* GetTextBetween(const char* text, const char* start_marker, const char* end_marker,
                     bool from_start_if_missing, bool to_end_if_missing, bool case_sensitive);
// Blanks (' ' only) removed at both ends in place; a text of blanks only
// becomes "" (the utility library's TrimSpaces keeps one blank).
char* TrimSpaces(char* text);
bool StrEqual(const char* a, const char* b);
bool IsTrueText(const char* text);
int IsTrueTextInt(const char* text);
char* SafeStrCopy(char* out, const char* text, size_t out_size);
// The leading decimal number as atoi reads it. SafeAtoi64 clamps to the
// 64-bit range; SafeAtoi keeps the low 32 bits of that value, so it wraps
// where the other parsers of the system clamp.
int32_t SafeAtoi(const char* text);
int64_t SafeAtoi64(const char* text);
uint32_t SafeStrtoul(const char* text);
const char* NullToEmpty(const char* text);
const char* BoolStr(bool flag);
const char* BoolToText(bool flag);
int BoolToInt(bool flag);
bool AppendWithSeparator(char* buffer, const char* text, char separator, size_t* used,
                         size_t capacity);
char* JoinInt64List(const int64_t* ids, int count, char* out, size_t capacity);
bool IsHostName(const char* text);
// Replaces *owner (a new[] text owned by the caller) by a copy of text.
bool SetOwnedText(char** owner, const char* text);

// Base64 (RFC 4648). out holds at least length / 4 * 3 + 2 bytes.
int Base64Decode(uint8_t* out, const char* in, size_t length);
bool Base64DecodeToString(const std::string& in, std::string& out);

// Ordered key=value pairs parsed from lines; "%HH%" and "%HC%" in a value
// stand for CR and LF; a key ending in "*" carries a Base64 value.
class CKeyValueList {
 public:
  CKeyValueList() = default;
  explicit CKeyValueList(const char* text) { Parse(text); }
  void Parse(const char* text);
  const char* Find(const char* name, const char* default_value) const;
  const char* FindCmd() const { return Find("cmd", nullptr); }
  const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace talvo
