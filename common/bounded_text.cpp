// Bounded copies, padding, trimming, case folding, search and replace.
#include "common/bounded_text.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/account_text.h"
#include "platform/text/text.h"

namespace common {

namespace {

// The longest text SetOwnedString will copy, counted in characters, terminator excluded.
constexpr size_t kMaxOwnedString = 65536;

}  // namespace

char* CopyStringBounded(char* dest, const char* src, size_t size, size_t length) {
  if (dest == nullptr || size == 0) return nullptr;
  if (src == nullptr) {
    dest[0] = '\0';
    return dest;
  }
  // With no length given, the source view spans size - 1 bytes, the most dest can hold besides its
  // terminator.
  platform::CopyBounded(dest, size, std::string_view(src, length == 0 ? size - 1 : length));
  return dest;
}

char* AppendStringBounded(char* text, size_t text_length, const char* addition,
                          size_t addition_length, size_t size) {
  if (text == nullptr) return nullptr;
  if (size == 0) return text;
  // Measuring stops at size bytes, so an unterminated buffer is not read past its end.
  if (text_length == 0) text_length = strnlen(text, size);
  // A text that already fills the buffer is cut to size - 1 characters, and nothing is appended.
  if (text_length >= size) {
    text[size - 1] = '\0';
    return text;
  }
  if (addition == nullptr) return text;
  size_t room = size - text_length - 1;
  // Example: size 8 and text "abc" leave room 4, so appending "defgh" writes "defg" and gives
  // "abcdefg".
  size_t n = addition_length == 0 ? room : (addition_length < room ? addition_length : room);
  // strnlen stops at the addition's terminator, so an addition_length longer than the addition
  // copies only the addition.
  n = strnlen(addition, n);
  memmove(text + text_length, addition, n);
  text[text_length + n] = '\0';
  return text;
}

char* PadString(char* dest, size_t size, const char* src, char fill, size_t width,
                bool right_align) {
  if (dest == nullptr || size == 0) return nullptr;
  if (src == nullptr) src = "";
  if (width >= size) width = size - 1;
  size_t length = strnlen(src, width);
  // A source of width characters or more is copied as is, bounded only by size and not cut to
  // width.
  if (length >= width) return CopyStringBounded(dest, src, size);
  size_t pad = width - length;
  if (right_align) {
    // The text is moved before the fill is written, so a source inside dest is read before it is
    // overwritten. For example, "ab" at width 5 with '*' gives "***ab"; left-aligned it gives
    // "ab***".
    memmove(dest + pad, src, length);
    memset(dest, fill, pad);
  } else {
    memmove(dest, src, length);
    memset(dest + length, fill, pad);
  }
  dest[width] = '\0';
  return dest;
}

bool SetOwnedString(char** owned, const char* text) {
  if (owned == nullptr) return false;
  if (*owned == nullptr && text == nullptr) return true;
  char* copy = nullptr;
  // The copy is made before the old text is freed. So text may point into *owned, and a refused or
  // failed copy leaves *owned unchanged.
  if (text != nullptr) {
    size_t n = strnlen(text, kMaxOwnedString + 1);
    if (n > kMaxOwnedString) return false;
    copy = static_cast<char*>(malloc(n + 1));
    if (copy == nullptr) return false;
    memcpy(copy, text, n);
    copy[n] = '\0';
  }
  free(*owned);
  *owned = copy;
  return true;
}

char* TrimSpaces(char* text) {
  if (text == nullptr) return nullptr;
  const std::string_view whole(text);
  const std::string_view kept = platform::TrimView(whole);
  if (kept.empty()) {
    // Index 1 exists because whole is not empty, and the first blank stays.
    if (!whole.empty()) text[1] = '\0';  // blanks only: keep one
    return text;
  }
  // memmove is used because the kept part lies inside text.
  memmove(text, kept.data(), kept.size());
  text[kept.size()] = '\0';
  return text;
}

char* ToUpperAscii(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 32);
  }
  return text;
}

char* ToLowerAscii(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) *p = ToLowerChar(*p);
  return text;
}

char* CopyLowerAscii(const char* src, char* dest, size_t size) {
  if (CopyStringBounded(dest, src, size) == nullptr) return nullptr;
  return ToLowerAscii(dest);
}

char* CopyFirstWord(const char* src, char* dest, size_t size, bool lower) {
  if (src == nullptr || dest == nullptr || size == 0) return nullptr;
  while (IsBlankChar(*src)) ++src;
  size_t n = 0;
  for (const char* p = src; n < size - 1 && *p; ++p) {
    auto u = static_cast<unsigned char>(*p);
    // After the first character, the word ends at the first ASCII non-name character. Bytes of
    // 0x80 and above are kept, so multi-byte letters stay in the word: "  Ab-c d" gives "Ab-c".
    if (n > 0 && !IsNameChar(*p) && u < 0x80) break;
    dest[n++] = lower ? ToLowerChar(*p) : *p;
  }
  dest[n] = '\0';
  return dest;
}

// ---- Search and replace ----

bool FindCharFrom(const char* text, char c, size_t* position, size_t start) {
  // '\0' is refused because strchr would find the terminator.
  if (text == nullptr || c == '\0') return false;
  // strnlen reads at most start bytes, which proves start lies within the text. A start equal to
  // the length is allowed and finds nothing.
  if (strnlen(text, start) < start) return false;  // start lies past the end
  const char* p = strchr(text + start, c);
  if (p == nullptr) return false;
  if (position) *position = static_cast<size_t>(p - text);
  return true;
}

bool FindLastChar(const char* text, char c, size_t* position, size_t length) {
  if (text == nullptr || c == '\0') return false;
  size_t n = length == 0 ? strlen(text) : strnlen(text, length);
  // Counting i down from n and reading i - 1 keeps the unsigned index from wrapping below zero.
  for (size_t i = n; i > 0; --i) {
    if (text[i - 1] == c) {
      if (position) *position = i - 1;
      return true;
    }
  }
  return false;
}

const char* FindNoCase(const char* text, const char* pattern) {
  if (text == nullptr || pattern == nullptr) return nullptr;
  if (*pattern == '\0') return text;
  for (const char* t = text; *t; ++t) {
    const char* a = t;
    const char* b = pattern;
    while (*a && *b && ToLowerChar(*a) == ToLowerChar(*b)) {
      ++a;
      ++b;
    }
    if (*b == '\0') return t;
    // The text ended in mid-match, so no later start position could hold the whole pattern either.
    if (*a == '\0') return nullptr;
  }
  return nullptr;
}

char* ReplaceCharInPlace(char* text, char from, char to) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p; ++p) {
    if (*p == from) *p = to;
  }
  return text;
}

char* ReplaceCharToBuffer(const char* src, char from, char to, char* dest, size_t size) {
  if (src == nullptr || dest == nullptr || size == 0) return nullptr;
  size_t n = 0;
  for (; n < size - 1 && src[n]; ++n) dest[n] = src[n] == from ? to : src[n];
  dest[n] = '\0';
  return dest;
}

char* ReplaceAllToBuffer(const char* src, const char* pattern, const char* replacement,
                         char* dest, size_t size) {
  // dest equal to src is refused because replacements can grow the text and overwrite input not
  // yet read.
  if (src == nullptr || dest == nullptr || dest == src || size == 0) return nullptr;
  if (pattern == nullptr || *pattern == '\0') return CopyStringBounded(dest, src, size);
  if (replacement == nullptr) replacement = "";
  size_t pattern_length = strlen(pattern);
  size_t replacement_length = strlen(replacement);
  size_t out = 0;
  const char* p = src;
  while (out < size - 1 && *p) {
    if (strncmp(p, pattern, pattern_length) == 0) {
      size_t n = replacement_length;
      // A replacement that does not fit is cut to the room left, and the loop then stops. For
      // example, "a.b" with "." replaced by "::" into size 5 gives "a::b".
      if (n > size - 1 - out) n = size - 1 - out;
      memcpy(dest + out, replacement, n);
      out += n;
      p += pattern_length;
    } else {
      dest[out++] = *p++;
    }
  }
  dest[out] = '\0';
  return dest;
}

void ReplaceAllInString(std::string& text, const char* pattern, const char* replacement) {
  if (pattern == nullptr || *pattern == '\0') return;
  if (replacement == nullptr) replacement = "";
  size_t pattern_length = strlen(pattern);
  size_t replacement_length = strlen(replacement);
  size_t pos = 0;
  while ((pos = text.find(pattern, pos, pattern_length)) != std::string::npos) {
    text.replace(pos, pattern_length, replacement, replacement_length);
    // Skipping past the inserted text keeps the replacement from being scanned again, so each
    // occurrence is replaced once, left to right.
    pos += replacement_length;
  }
}

void ReplaceAllInStringRescan(std::string& text, const char* pattern,
                              const char* replacement) {
  if (pattern == nullptr || *pattern == '\0') return;
  if (replacement == nullptr) replacement = "";
  // A replacement holding the pattern would be found again forever; replace
  // each occurrence once instead.
  if (strstr(replacement, pattern) != nullptr) {
    ReplaceAllInString(text, pattern, replacement);
    return;
  }
  size_t pattern_length = strlen(pattern);
  size_t pos;
  // Each search starts again at 0, so occurrences formed by a replacement and its neighbours are
  // replaced too. For example, "aab" with "ab" replaced by "b" becomes "ab", then "b".
  while ((pos = text.find(pattern, 0, pattern_length)) != std::string::npos) {
    text.replace(pos, pattern_length, replacement);
  }
}

}  // namespace common
