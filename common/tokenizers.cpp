// Tokenisers over zero-terminated texts.
#include "common/tokenizers.h"

#include <cstring>
#include <string_view>

#include "common/bounded_text.h"
#include "platform/text/text.h"

namespace common {

namespace {
// This is the shared tail of the buffer getters. A null or zero-size dest gives false with nothing
// written, and a miss empties dest.
bool CopyFoundRange(bool found, const char* from, size_t length, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return false;
  if (!found) {
    dest[0] = '\0';
    return false;
  }
  platform::CopyBounded(dest, size, std::string_view(from, length));
  return true;
}

// On a miss, out is cleared so earlier content never survives a false result.
bool AssignFoundRange(bool found, const char* from, size_t length, std::string& out) {
  if (!found) {
    out.clear();
    return false;
  }
  out.assign(from, length);
  return true;
}

// Turns an inclusive range into a length. first 3 and last 5 give 3, and last = first - 1 (an
// empty field) gives 0.
size_t RangeLength(ptrdiff_t first, ptrdiff_t last) {
  return last >= first ? static_cast<size_t>(last - first + 1) : 0;
}
}  // namespace

bool NextTokenRange(const char** cursor, const char* separator, size_t* length,
                    bool* separator_found) {
  // A cursor on the terminator returns false, which is what ends the token loops.
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return false;
  const char* at = *cursor;
  const char* hit = nullptr;
  // A null or empty separator makes the whole rest one token.
  if (separator != nullptr && *separator != '\0') hit = strstr(at, separator);
  if (hit != nullptr) {
    if (length) *length = static_cast<size_t>(hit - at);
    if (separator_found) *separator_found = true;
    *cursor = hit + strlen(separator);
  } else {
    size_t n = strlen(at);
    if (length) *length = n;
    if (separator_found) *separator_found = false;
    *cursor = at + n;
  }
  return true;
}

bool NextToken(const char** cursor, const char* separator, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return false;
  // The start is captured before NextTokenRange moves the cursor past the token.
  const char* start = cursor ? *cursor : nullptr;
  size_t length = 0;
  bool found = NextTokenRange(cursor, separator, &length, nullptr);
  return CopyFoundRange(found, start, length, dest, size);
}

bool NextTokenString(const char** cursor, const char* separator, std::string& out) {
  const char* start = cursor ? *cursor : nullptr;
  size_t length = 0;
  bool found = NextTokenRange(cursor, separator, &length, nullptr);
  return AssignFoundRange(found, start, length, out);
}

bool NthFieldRange(const char* text, char separator, int n, size_t length, ptrdiff_t* first,
                   ptrdiff_t* last) {
  // An empty text has no fields, not even field 0.
  if (text == nullptr || *text == '\0' || n < 0) return false;
  // A length of 0 means the whole zero-terminated text. Otherwise at most length bytes are
  // scanned.
  size_t total = length == 0 ? strlen(text) : strnlen(text, length);
  int field = 0;
  size_t start = 0;
  for (size_t i = 0; i < total; ++i) {
    if (text[i] != separator) continue;
    if (field == n) {
      if (first) *first = static_cast<ptrdiff_t>(start);
      // last is the byte before the separator, so an empty field gives last = first - 1.
      if (last) *last = static_cast<ptrdiff_t>(i) - 1;
      return true;
    }
    ++field;
    start = i + 1;
  }
  // For "a,b,c" and n = 2, two separators are counted and the range is [4,4]; n = 3 fails. For
  // "a," and n = 1, first is 2 and last is 1, an empty field.
  if (field != n) return false;
  if (first) *first = static_cast<ptrdiff_t>(start);
  if (last) *last = static_cast<ptrdiff_t>(total) - 1;
  return true;
}

bool GetNthField(const char* text, char separator, int n, char* dest, size_t size,
                 size_t length) {
  ptrdiff_t first = 0, last = -1;
  bool found = NthFieldRange(text, separator, n, length, &first, &last);
  return CopyFoundRange(found, found ? text + first : nullptr, RangeLength(first, last), dest,
                        size);
}

bool GetNthFieldString(const char* text, char separator, int n, std::string& out,
                       size_t length) {
  ptrdiff_t first = 0, last = -1;
  bool found = NthFieldRange(text, separator, n, length, &first, &last);
  return AssignFoundRange(found, found ? text + first : nullptr, RangeLength(first, last), out);
}

bool NextLineRange(const char** cursor, size_t* length) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return false;
  const char* p = *cursor;
  // strcspn stops at the first CR, LF or terminator.
  size_t n = strcspn(p, "\r\n");
  if (length) *length = n;
  p += n;
  while (*p == '\r' || *p == '\n') ++p;
  *cursor = p;
  return true;
}

bool NextLine(const char** cursor, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return false;
  const char* start = cursor ? *cursor : nullptr;
  size_t length = 0;
  bool found = NextLineRange(cursor, &length);
  return CopyFoundRange(found, start, length, dest, size);
}

bool NextLineString(const char** cursor, std::string& out) {
  const char* start = cursor ? *cursor : nullptr;
  size_t length = 0;
  bool found = NextLineRange(cursor, &length);
  return AssignFoundRange(found, start, length, out);
}

bool KeyValueRange(const char* text, const char* key, ptrdiff_t* first, ptrdiff_t* last) {
  if (text == nullptr || key == nullptr || *key == '\0') return false;
  size_t key_length = strlen(key);
  const char* search = text;
  for (;;) {
    // The key matches as any substring, so "id" also matches inside "uid=3".
    const char* hit = strstr(search, key);
    if (hit == nullptr) return false;
    const char* p = hit + key_length;
    // A key at the very end of the text has no value.
    if (*p == '\0') return false;
    while (IsBlankChar(*p)) ++p;
    if (*p == '=' || *p == ':') {
      ++p;
      while (IsBlankChar(*p)) ++p;
      const char* begin = p;
      const char* end;
      if (*p == '"' || *p == '\'') {
        char quote = *p;
        begin = p + 1;
        end = strchr(begin, quote);
        // An unclosed quote runs to the end of the text.
        if (end == nullptr) end = begin + strlen(begin);
      } else {
        end = begin;
        while (*end && !IsBlankChar(*end)) ++end;
      }
      // first and last are inclusive offsets into text. An empty quoted value gives last = first -
      // 1.
      if (first) *first = begin - text;
      if (last) *last = (end - text) - 1;
      return true;
    }
    if (*p == '\0') return false;
    // The search resumes after the blanks. In "key word, key=5" the first hit is followed by
    // "word", so the second hit supplies 5.
    search = p;
  }
}

bool GetKeyValue(const char* text, const char* key, char* dest, size_t size) {
  ptrdiff_t first = 0, last = -1;
  bool found = KeyValueRange(text, key, &first, &last);
  return CopyFoundRange(found, found ? text + first : nullptr, RangeLength(first, last), dest,
                        size);
}

bool GetKeyValueString(const char* text, const char* key, std::string& out) {
  ptrdiff_t first = 0, last = -1;
  bool found = KeyValueRange(text, key, &first, &last);
  return AssignFoundRange(found, found ? text + first : nullptr, RangeLength(first, last), out);
}

bool FindValueRange(const char* text, const char* start_marker, const char* end_marker,
                    ptrdiff_t* first, ptrdiff_t* last) {
  if (text == nullptr || *text == '\0') return false;
  ptrdiff_t begin = 0;
  if (start_marker != nullptr && *start_marker != '\0') {
    const char* hit = strstr(text, start_marker);
    if (hit == nullptr) return false;
    // begin is just past the start marker, or 0 when there is no start marker.
    begin = (hit - text) + static_cast<ptrdiff_t>(strlen(start_marker));
  }
  ptrdiff_t end;
  if (end_marker != nullptr && *end_marker != '\0') {
    // The end marker is searched only from begin on. "[a]" with "[" and "]" gives "a".
    const char* hit = strstr(text + begin, end_marker);
    if (hit == nullptr) return false;
    // end is inclusive. Adjacent markers give end = begin - 1, an empty value.
    end = (hit - text) - 1;
  } else {
    end = static_cast<ptrdiff_t>(strlen(text)) - 1;
  }
  if (first) *first = begin;
  if (last) *last = end;
  return true;
}

bool GetValueBetween(const char* text, const char* start_marker, const char* end_marker,
                     char* dest, size_t size) {
  ptrdiff_t first = 0, last = -1;
  bool found = FindValueRange(text, start_marker, end_marker, &first, &last);
  return CopyFoundRange(found, found ? text + first : nullptr, RangeLength(first, last), dest,
                        size);
}

bool GetValueBetweenString(const char* text, const char* start_marker,
                           const char* end_marker, std::string& out) {
  ptrdiff_t first = 0, last = -1;
  bool found = FindValueRange(text, start_marker, end_marker, &first, &last);
  return AssignFoundRange(found, found ? text + first : nullptr, RangeLength(first, last), out);
}

bool FindPatternRange(const char* text, bool before, bool whole_text, const char* pattern,
                      size_t* start, size_t* length) {
  if (text == nullptr || pattern == nullptr) return false;
  const char* hit = strstr(text, pattern);
  size_t s, n;
  if (hit != nullptr) {
    size_t pos = static_cast<size_t>(hit - text);
    // before takes the text ahead of the first occurrence, and otherwise the text after it.
    // "key=val" with "=" gives "key" or "val". An empty pattern matches at 0.
    if (before) {
      s = 0;
      n = pos;
    } else {
      s = pos + strlen(pattern);
      n = strlen(text + s);
    }
  } else if (whole_text) {
    s = 0;
    n = strlen(text);
  } else {
    return false;
  }
  if (start) *start = s;
  if (length) *length = n;
  return true;
}

bool GetPatternPart(const char* text, bool before, bool whole_text, const char* pattern,
                    char* dest, size_t size) {
  size_t start = 0, length = 0;
  bool found = FindPatternRange(text, before, whole_text, pattern, &start, &length);
  return CopyFoundRange(found, found ? text + start : nullptr, length, dest, size);
}

bool GetPatternPartString(const char* text, bool before, bool whole_text,
                          const char* pattern, std::string& out) {
  size_t start = 0, length = 0;
  bool found = FindPatternRange(text, before, whole_text, pattern, &start, &length);
  return AssignFoundRange(found, found ? text + start : nullptr, length, out);
}

std::optional<std::vector<std::string>> SplitString(const char* text, const char* separator,
                                                    bool skip_empty) {
  // A null text gives nullopt, while an empty text gives an empty vector.
  if (text == nullptr) return std::nullopt;
  std::vector<std::string> items;
  const char* cursor = text;
  const char* start = cursor;
  size_t length = 0;
  bool separator_found = false;
  while (NextTokenRange(&cursor, separator, &length, &separator_found)) {
    if (length > 0 || !skip_empty) items.emplace_back(start, length);
    // start keeps each token's beginning, because the cursor has already moved past it.
    start = cursor;
  }
  // NextTokenRange stops at the terminator, so it cannot report the empty item after a trailing
  // separator. When skip_empty is false, "a,b," with "," gives "a", "b" and "".
  if (!skip_empty && separator_found && *cursor == '\0' && cursor != text) items.emplace_back();
  return items;
}

}  // namespace common
