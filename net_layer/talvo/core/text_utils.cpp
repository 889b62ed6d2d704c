// Text toolkit of talvo.
#include "net_layer/talvo/core/text_utils.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/text_utils.h"
#include "platform/text/text.h"

namespace talvo {

char* GetNextToken(const char** cursor, const char* delimiter, char* out, size_t out_size) {
  // Cleared first so out reads "" when no token is found.
  if (out != nullptr && out_size > 0) out[0] = '\0';
  return common::NextToken(cursor, delimiter, out, out_size) ? out : nullptr;
}

char* GetSplitField(const char* text, char separator, int index, char* out, size_t out_size,
                    size_t length) {
  if (out == nullptr || out_size == 0) return nullptr;
  // The result of the field lookup is not checked; out is returned either way.
  common::GetNthField(text, separator, index, out, out_size, length);
  return out;
}

char* SplitAt(const char* text, bool before, bool whole_if_missing, const char* delimiter,
              char* out, size_t out_size) {
  if (text == nullptr || delimiter == nullptr || out == nullptr || out_size == 0) return nullptr;
  common::GetPatternPart(text, before, whole_if_missing, delimiter, out, out_size);
  return out;
}

char* ReadLine(const char** cursor, char* out, size_t out_size) {
  if (out != nullptr && out_size > 0) out[0] = '\0';
  if (cursor == nullptr || *cursor == nullptr || **cursor == '\0') return nullptr;
  if (out == nullptr || out_size == 0) return nullptr;
  std::string_view rest(*cursor);
  std::string_view line;
  // The line is cut to at most out_size - 1 bytes, and rest is left at what follows it, which
  // becomes the new cursor.
  platform::TakeLine(rest, line, out_size - 1);
  platform::CopyBounded(out, out_size, line);
  *cursor = rest.data();
  return out;
}

const char* GetAttrValue(const char* text, const char* name, char* out, size_t out_size) {
  static const char kEmpty[] = "";
  if (out != nullptr && out_size > 0) out[0] = '\0';
  if (text == nullptr || name == nullptr || *name == '\0') return nullptr;
  size_t name_len = std::strlen(name);
  const char* p = text;
  // Each match of name counts only when '=' or ':' follows; other matches resume the search one
  // byte later. A match inside a longer word also counts, as "name" in "xname=1".
  while ((p = std::strstr(p, name)) != nullptr) {
    const char* after = p + name_len;
    if (after[0] == '\0' || after[1] == '\0') return kEmpty;
    if (*after != '=' && *after != ':') {
      p = p + 1;
      continue;
    }
    const char* value = after + 1;
    const char* end;
    // A quoted value ends at the same quote, an unquoted one at the next blank, and either runs to
    // the end of text when no end is found; name "id" in id="a b" x yields a b.
    if (*value == '"' || *value == '\'') {
      char quote = *value++;
      end = std::strchr(value, quote);
    } else {
      end = std::strchr(value, ' ');
    }
    if (end == nullptr) end = value + std::strlen(value);
    // Without an output buffer the empty text still reports that the attribute exists.
    if (out == nullptr || out_size == 0) return kEmpty;
    platform::CopyBounded(out, out_size, std::string_view(value, size_t(end - value)));
    return out;
  }
  return nullptr;
}

char* GetTextBetween(const char* text, const char* start_marker, const char* end_marker,
                     bool from_start_if_missing, bool to_end_if_missing, bool case_sensitive) {
  if (text == nullptr || start_marker == nullptr || end_marker == nullptr) return nullptr;
  auto find = [case_sensitive](const char* hay, const char* needle) -> const char* {
    return case_sensitive ? std::strstr(hay, needle) : common::FindNoCase(hay, needle);
  };
  size_t text_len = std::strlen(text);
  const char* begin;
  const char* search_from;
  // An empty start marker starts at the text. A missing one with from_start_if_missing also starts
  // there, but the end marker is looked for only after as many bytes as the start marker has,
  // clamped to the text length. Example: text "abcdef", start "xy" missing, end "b": the search
  // begins at "cdef" and finds no "b", so the result is null unless to_end_if_missing, which gives
  // "abcdef".
  if (*start_marker == '\0') {
    begin = search_from = text;
  } else if (const char* hit = find(text, start_marker)) {
    begin = search_from = hit + std::strlen(start_marker);
  } else {
    if (!from_start_if_missing) return nullptr;
    begin = text;
    size_t skip = std::strlen(start_marker);
    search_from = text + (skip < text_len ? skip : text_len);
  }
  const char* end;
  if (*end_marker == '\0') {
    end = text + text_len;
  } else if (const char* hit = find(search_from, end_marker)) {
    end = hit;
  } else {
    if (!to_end_if_missing) return nullptr;
    end = text + text_len;
  }
  // An empty result gives null rather than an empty copy.
  if (end <= begin) return nullptr;
  size_t len = size_t(end - begin);
  char* copy = new char[len + 1];
  std::memcpy(copy, begin, len);
  copy[len] = '\0';
  return copy;
}

char* TrimSpaces(char* text) {
  if (text == nullptr) return nullptr;
  const std::string_view kept = platform::TrimView(text);
  // memmove because the kept part overlaps the place it moves to.
  std::memmove(text, kept.data(), kept.size());
  text[kept.size()] = '\0';
  return text;
}

bool StrEqual(const char* a, const char* b) {
  // The same pointer counts as equal only when it is not null; two nulls compare unequal.
  if (a == b) return a != nullptr;
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

bool IsTrueText(const char* text) { return text != nullptr && platform::IsTrueWord(text); }
int IsTrueTextInt(const char* text) { return IsTrueText(text) ? 1 : 0; }

char* SafeStrCopy(char* out, const char* text, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  return common::CopyStringBounded(out, text, out_size);
}

int32_t SafeAtoi(const char* text) {
  // Example: "4294967297" parses as 2^32 + 1 and yields 1.
  return text ? static_cast<int32_t>(static_cast<uint32_t>(platform::ParseLeadingInt64(text))) : 0;
}
int64_t SafeAtoi64(const char* text) { return text ? platform::ParseLeadingInt64(text) : 0; }
uint32_t SafeStrtoul(const char* text) {
  // Base 0 lets strtoul read "0x1f" as 31 and "010" as 8.
  return text ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
}
const char* NullToEmpty(const char* text) { return text ? text : ""; }
const char* BoolStr(bool flag) { return flag ? "true" : "false"; }
const char* BoolToText(bool flag) { return flag ? "1" : "0"; }
int BoolToInt(bool flag) { return flag ? 1 : 0; }

bool AppendWithSeparator(char* buffer, const char* text, char separator, size_t* used,
                         size_t capacity) {
  if (buffer == nullptr || used == nullptr) return false;
  size_t len = text ? std::strlen(text) : 0;
  // Keeps room for the separator and for the terminating zero that JoinInt64List writes at
  // buffer[used]. With capacity 10 and used 0, a 7-byte text fits and an 8-byte one does not. The
  // buffer is not terminated here.
  if (capacity < 2 || *used + len >= capacity - 2) return false;
  if (*used != 0) buffer[(*used)++] = separator;
  if (len) std::memcpy(buffer + *used, text, len);
  *used += len;
  return true;
}

char* JoinInt64List(const int64_t* ids, int count, char* out, size_t capacity) {
  if (out == nullptr || capacity == 0) return nullptr;
  size_t used = 0;
  // A number that does not fit ends the list and keeps the ones already written; 24 bytes hold any
  // int64 with its sign.
  for (int i = 0; ids != nullptr && i < count; ++i) {
    char number[24];
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(ids[i]));
    if (!AppendWithSeparator(out, number, ',', &used, capacity)) break;
  }
  out[used] = '\0';
  return out;
}

bool IsHostName(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  size_t len = std::strlen(text);
  // At least one dot is required, so "localhost" fails, as does a leading or trailing dot.
  if (text[0] == '.' || text[len - 1] == '.') return false;
  bool dot = false;
  for (size_t i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '.') {
      dot = true;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                 c == '-' || c == '_')) {
      return false;
    }
  }
  return dot;
}

bool SetOwnedText(char** owner, const char* text) {
  if (owner == nullptr) return false;
  // The copy is made before the old text is freed, so on allocation failure *owner keeps its old
  // text; a null text leaves *owner null.
  char* copy = nullptr;
  if (text != nullptr) {
    size_t len = std::strlen(text);
    copy = new (std::nothrow) char[len + 1];
    if (copy == nullptr) return false;
    std::memcpy(copy, text, len + 1);
  }
  delete[] *owner;
  *owner = copy;
  return true;
}

namespace {
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

int Base64Decode(uint8_t* out, const char* in, size_t length) {
  if (length == 0) return 0;
  if (out == nullptr || in == nullptr || length < 4 || length % 4 != 0) return -1;
  size_t n = length;
  // Up to two trailing '=' are dropped: "TWE=" keeps three symbols, 18 bits, and yields two bytes.
  if (in[n - 1] == '=') {
    --n;
    if (in[n - 1] == '=') --n;
  }
  int written = 0;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < n; ++i) {
    int v = Base64Value(in[i]);
    if (v < 0) return -1;
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    // A byte is emitted once eight bits are pending, taken from the top of them; bits shifted out
    // of the 32-bit accumulator are never needed again.
    if (bits >= 8) {
      bits -= 8;
      out[written++] = uint8_t(acc >> bits);
    }
  }
  return written;
}

bool Base64DecodeToString(const std::string& in, std::string& out) {
  // The buffer is sized as Base64Decode requires; an empty input decodes to an empty string and
  // true.
  std::string buffer(in.size() / 4 * 3 + 2, '\0');
  int n = Base64Decode(reinterpret_cast<uint8_t*>(buffer.data()), in.c_str(), in.size());
  if (n < 0) return false;
  buffer.resize(size_t(n));
  out = std::move(buffer);
  return true;
}

void CKeyValueList::Parse(const char* text) {
  std::vector<char> line(4096);
  const char* cursor = text;
  // Lines are read into a 4096-byte buffer. Empty lines, lines without '=' and lines starting with
  // '=' (an empty key) are skipped.
  while (ReadLine(&cursor, line.data(), line.size()) != nullptr) {
    const char* eq = std::strchr(line.data(), '=');
    if (line[0] == '\0' || eq == nullptr || eq == line.data()) continue;
    std::string key(line.data(), size_t(eq - line.data()));
    std::string value(eq + 1);
    if (!value.empty()) {
      // The key keeps its '*', which Find relies on; a value that fails to decode is stored as
      // empty.
      if (key.back() == '*') {
        std::string decoded;
        value = Base64DecodeToString(value, decoded) ? decoded : std::string();
      } else {
        std::vector<char> step(4096), result(4096);
        // CR and LF are restored in two passes through fixed 4096-byte buffers.
        common::ReplaceAllToBuffer(value.c_str(), "%HH%", "\r", step.data(), step.size());
        common::ReplaceAllToBuffer(step.data(), "%HC%", "\n", result.data(), result.size());
        value = result.data();
      }
    }
    items_.emplace_back(std::move(key), std::move(value));
  }
}

const char* CKeyValueList::Find(const char* name, const char* default_value) const {
  if (name == nullptr) return default_value;
  std::string starred = std::string(name) + "*";
  for (const auto& [key, value] : items_) {
    // The first pair whose key is name, or name followed by '*', wins, so a later duplicate is
    // never returned.
    if (key == name || key == starred) return value.c_str();
  }
  return default_value;
}

}  // namespace talvo
