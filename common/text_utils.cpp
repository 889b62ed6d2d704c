// Text helpers: code pages, validators, bounded copies, search and replace,
// id lists, tokenisers and small number helpers.
#include "common/text_utils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/codepage/codepage.h"
#include "platform/random/random.h"

namespace common {

namespace {

bool IsBlank(char c) { return c == ' '; }

// Length of text, never reading past max bytes.
size_t BoundedLength(const char* text, size_t max) { return strnlen(text, max); }

// Copies [src, src + length) into a bounded buffer (size >= 1), cut to
// size - 1 and stopping at a zero byte; always terminates.
void CopyRange(char* dest, size_t size, const char* src, size_t length) {
  size_t n = length < size - 1 ? length : size - 1;
  n = strnlen(src, n);
  memmove(dest, src, n);
  dest[n] = '\0';
}

// atoi with saturation instead of undefined overflow.
int SaturatedInt(const char* text) {
  long long v = strtoll(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

constexpr const char* kProvinceCodes[] = {
    "11", "12", "13", "14", "15", "21", "22", "23", "31", "32", "33", "34",
    "35", "36", "37", "41", "42", "43", "44", "45", "46", "50", "51", "52",
    "53", "54", "61", "62", "63", "64", "65", "71", "81", "82", "91"};
constexpr int kIdWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
constexpr char kIdCheckChars[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};

constexpr size_t kMaxOwnedString = 65536;

}  // namespace

// ---- Code pages ----

void MultiByteToWideText(unsigned code_page, const std::string& in, std::u16string& out) {
  out = platform::MultiByteToUtf16(code_page, in);
}

void WideToMultiByteText(unsigned code_page, const std::u16string& in, std::string& out) {
  out = platform::Utf16ToMultiByte(code_page, in);
}

void AnsiToUtf8(std::string& out, const std::string& in) {
  std::u16string wide;
  MultiByteToWideText(kAnsiCodePage, in, wide);
  WideToMultiByteText(kUtf8CodePage, wide, out);
}

void Utf8ToAnsi(std::string& out, const std::string& in) {
  std::u16string wide;
  MultiByteToWideText(kUtf8CodePage, in, wide);
  WideToMultiByteText(kAnsiCodePage, wide, out);
}

std::string AnsiToUtf8String(const std::string& in) {
  std::string out;
  AnsiToUtf8(out, in);
  return out;
}

std::string Utf8ToAnsiString(const std::string& in) {
  std::string out;
  Utf8ToAnsi(out, in);
  return out;
}

bool IsUtf8Text(const char* text, size_t length) {
  if (text == nullptr) return false;
  if (length == 0) length = strlen(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  bool multi_byte = false;
  size_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    if (c >= 0xFE) return false;
    if (c >= 0xFC) n = 6;
    else if (c >= 0xF8) n = 5;
    else if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    else return false;
    if (n > length - i) return false;
    for (size_t k = 1; k < n; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    multi_byte = true;
    i += n;
  }
  return multi_byte;
}

std::string EnsureUtf8(const std::string& in) {
  if (IsUtf8Text(in.c_str(), in.size())) return in;
  return AnsiToUtf8String(in);
}

std::string EnsureAnsi(const std::string& in) {
  if (IsUtf8Text(in.c_str(), in.size())) return Utf8ToAnsiString(in);
  return in;
}

// ---- Character classes and validators ----

bool IsNameChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         c == '-' || c == '_';
}

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

char ToLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool IsAllDigits(const char* text) {
  if (text == nullptr) return false;
  size_t n = BoundedLength(text, 41);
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
  if (text == nullptr || *text == '\0') return default_value;
  size_t n = 0;
  for (const char* p = text; *p; ++p, ++n) {
    char c = *p;
    if (!IsNameChar(c) && c != '.' && c != '{' && c != '}') return false;
    if (max_length != 0 && n + 1 > max_length) return false;
  }
  return true;
}

bool IsMobileNumber(const char* text, size_t length) {
  if (text == nullptr) return false;
  if (length == 0) length = strlen(text);
  const char* number;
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
  if (IsMobileNumber(text, n)) return kAccountMobile;
  if (IsResidentIdNumber(text, n)) return kAccountResidentId;
  if (!IsAllDigits(text)) {
    if (IsEmailAddress(text)) return kAccountEmail;
    return n < 18 ? kAccountName : kAccountInvalid;
  }
  return n <= 12 ? kAccountNumericId : kAccountInvalid;
}

// ---- Random and unique texts ----

char* MakeRandomAlnum(char* buffer, size_t n) {
  if (buffer == nullptr) return nullptr;
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  size_t written = 0;
  unsigned char pool[64];
  while (written < n) {
    if (!platform::RandomBytes(pool, sizeof(pool))) break;
    for (unsigned char b : pool) {
      if (written == n) break;
      if (b >= 248) continue;  // 248 = 4 * 62: keeps the 62 symbols equally likely
      buffer[written++] = kAlphabet[b % 62];
    }
  }
  buffer[written] = '\0';
  return buffer;
}

char* MakeGuidString(char* buffer, size_t n) {
  if (buffer == nullptr) return nullptr;
  std::string guid = platform::NewGuidString();
  CopyRange(buffer, n + 1, guid.c_str(), guid.size());
  return buffer;
}

// ---- Copy, pad, case and trim ----

char* CopyStringBounded(char* dest, const char* src, size_t size, size_t length) {
  if (dest == nullptr || size == 0) return nullptr;
  if (src == nullptr) {
    dest[0] = '\0';
    return dest;
  }
  CopyRange(dest, size, src, length == 0 ? size - 1 : length);
  return dest;
}

char* AppendStringBounded(char* text, size_t text_length, const char* addition,
                          size_t addition_length, size_t size) {
  if (text == nullptr) return nullptr;
  if (size == 0) return text;
  if (text_length == 0) text_length = BoundedLength(text, size);
  if (text_length >= size) {
    text[size - 1] = '\0';
    return text;
  }
  if (addition == nullptr) return text;
  size_t room = size - text_length - 1;
  size_t n = addition_length == 0 ? room : (addition_length < room ? addition_length : room);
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
  if (length >= width) return CopyStringBounded(dest, src, size);
  size_t pad = width - length;
  if (right_align) {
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
  size_t n = strlen(text);
  size_t begin = 0;
  while (begin < n && IsBlank(text[begin])) ++begin;
  if (begin == n) {
    if (n > 0) text[1] = '\0';  // blanks only: keep one
    return text;
  }
  size_t end = n;
  while (end > begin && IsBlank(text[end - 1])) --end;
  memmove(text, text + begin, end - begin);
  text[end - begin] = '\0';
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
  while (IsBlank(*src)) ++src;
  size_t n = 0;
  for (const char* p = src; n < size - 1 && *p; ++p) {
    auto u = static_cast<unsigned char>(*p);
    if (n > 0 && !IsNameChar(*p) && u < 0x80) break;
    dest[n++] = lower ? ToLowerChar(*p) : *p;
  }
  dest[n] = '\0';
  return dest;
}

// ---- Search and replace ----

bool FindCharFrom(const char* text, char c, size_t* position, size_t start) {
  if (text == nullptr || c == '\0') return false;
  if (strnlen(text, start) < start) return false;  // start lies past the end
  const char* p = strchr(text + start, c);
  if (p == nullptr) return false;
  if (position) *position = static_cast<size_t>(p - text);
  return true;
}

bool FindLastChar(const char* text, char c, size_t* position, size_t length) {
  if (text == nullptr || c == '\0') return false;
  size_t n = length == 0 ? strlen(text) : strnlen(text, length);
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
  while ((pos = text.find(pattern, 0, pattern_length)) != std::string::npos) {
    text.replace(pos, pattern_length, replacement);
  }
}

// ---- Comma-separated id lists ----

bool IdListContains(const std::string& list, const char* id) {
  if (id == nullptr || *id == '\0' || list.empty()) return false;
  size_t id_length = strlen(id);
  for (size_t pos = list.find(id); pos != std::string::npos; pos = list.find(id, pos + 1)) {
    bool starts = pos == 0 || list[pos - 1] == ',';
    size_t end = pos + id_length;
    bool ends = end == list.size() || list[end] == ',';
    if (starts && ends) return true;
  }
  return false;
}

bool IdListContainsInt(const std::string& list, int id) {
  return IdListContains(list, std::to_string(id).c_str());
}

namespace {
void AppendIdIfNew(std::string& list, const char* id) {
  if (!IsAllDigits(id) || IdListContains(list, id)) return;
  if (!list.empty() && list != ",") list += ',';
  list += id;
}
}  // namespace

void AddIdsToList(std::string& list, const char* ids) {
  if (ids == nullptr) return;
  char item[40];
  const char* cursor = ids;
  while (NextToken(&cursor, ",", item, sizeof(item))) AppendIdIfNew(list, item);
}

void AddIdToList(std::string& list, int id) { AppendIdIfNew(list, std::to_string(id).c_str()); }

namespace {
// Items cut to 30 bytes; those that are all digits are stored in order until
// the array (array_bytes / sizeof(T) slots) is full. Values saturate.
template <typename T>
int ParseIds(const char* text, T* ids, size_t array_bytes) {
  if (text == nullptr || ids == nullptr) return 0;
  size_t slots = array_bytes / sizeof(T);
  size_t count = 0;
  char item[31];
  const char* cursor = text;
  while (count < slots && NextToken(&cursor, ",", item, sizeof(item))) {
    if (!IsAllDigits(item)) continue;
    if constexpr (sizeof(T) == sizeof(int64_t)) {
      ids[count++] = strtoll(item, nullptr, 10);
    } else {
      ids[count++] = SaturatedInt(item);
    }
  }
  return static_cast<int>(count);
}
}  // namespace

int ParseIdList(const char* text, int64_t* ids, size_t array_bytes) {
  return ParseIds(text, ids, array_bytes);
}

int ParseIdList32(const char* text, int* ids, size_t array_bytes) {
  return ParseIds(text, ids, array_bytes);
}

// ---- Tokenisers ----

namespace {
bool CopyFoundRange(bool found, const char* from, size_t length, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return false;
  if (!found) {
    dest[0] = '\0';
    return false;
  }
  CopyRange(dest, size, from, length);
  return true;
}

bool AssignFoundRange(bool found, const char* from, size_t length, std::string& out) {
  if (!found) {
    out.clear();
    return false;
  }
  out.assign(from, length);
  return true;
}

size_t RangeLength(ptrdiff_t first, ptrdiff_t last) {
  return last >= first ? static_cast<size_t>(last - first + 1) : 0;
}
}  // namespace

bool NextTokenRange(const char** cursor, const char* separator, size_t* length,
                    bool* separator_found) {
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return false;
  const char* at = *cursor;
  const char* hit = nullptr;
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
  if (text == nullptr || *text == '\0' || n < 0) return false;
  size_t total = length == 0 ? strlen(text) : strnlen(text, length);
  int field = 0;
  size_t start = 0;
  for (size_t i = 0; i < total; ++i) {
    if (text[i] != separator) continue;
    if (field == n) {
      if (first) *first = static_cast<ptrdiff_t>(start);
      if (last) *last = static_cast<ptrdiff_t>(i) - 1;
      return true;
    }
    ++field;
    start = i + 1;
  }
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
    const char* hit = strstr(search, key);
    if (hit == nullptr) return false;
    const char* p = hit + key_length;
    if (*p == '\0') return false;
    while (IsBlank(*p)) ++p;
    if (*p == '=' || *p == ':') {
      ++p;
      while (IsBlank(*p)) ++p;
      const char* begin = p;
      const char* end;
      if (*p == '"' || *p == '\'') {
        char quote = *p;
        begin = p + 1;
        end = strchr(begin, quote);
        if (end == nullptr) end = begin + strlen(begin);
      } else {
        end = begin;
        while (*end && !IsBlank(*end)) ++end;
      }
      if (first) *first = begin - text;
      if (last) *last = (end - text) - 1;
      return true;
    }
    if (*p == '\0') return false;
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
    begin = (hit - text) + static_cast<ptrdiff_t>(strlen(start_marker));
  }
  ptrdiff_t end;
  if (end_marker != nullptr && *end_marker != '\0') {
    const char* hit = strstr(text + begin, end_marker);
    if (hit == nullptr) return false;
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
  if (text == nullptr) return std::nullopt;
  std::vector<std::string> items;
  const char* cursor = text;
  const char* start = cursor;
  size_t length = 0;
  bool separator_found = false;
  while (NextTokenRange(&cursor, separator, &length, &separator_found)) {
    if (length > 0 || !skip_empty) items.emplace_back(start, length);
    start = cursor;
  }
  if (!skip_empty && separator_found && *cursor == '\0' && cursor != text) items.emplace_back();
  return items;
}

// ---- Numbers ----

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

}  // namespace common
