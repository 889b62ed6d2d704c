// Bounded readers of received string lists and list items.
#include "net_layer/talvo/records/reply_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/url_utils.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/core/string_list.h"

namespace talvo {

// Clears out first, so every failing call leaves "". With fewer than 2 bytes left, the reader
// counts the data as used up and zeroes Remaining, so later calls fail at once.
bool StringListReader::Next(char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return false;
  out[0] = '\0';
  if (m_remaining < 2) {
    m_remaining = 0;
    return false;
  }
  const uint8_t* before = m_pos;
  bool ok = ReadListString(&m_pos, &m_remaining, out, uint32_t(out_size)) != nullptr;
  // A failed read that moved m_pos skipped a text too long for out, and reading goes on with the
  // next text. A failed read that did not move it ran past the data, so the reader stops.
  if (!ok && m_pos == before) m_remaining = 0;  // runs past the data: nothing more to read
  return ok;
}

// The buffer holds max_chars + 1 bytes, so a text of exactly max_chars still fits with its
// terminator (99 gives 100 bytes). A failed read leaves buffer[0] as '\0', so the result is "".
std::string StringListReader::Next(size_t max_chars) {
  std::vector<char> buffer(max_chars + 1);
  Next(buffer.data(), buffer.size());
  return std::string(buffer.data());
}

// Unlike Next, any failing skip ends the reader by zeroing Remaining.
bool StringListReader::Skip() {
  if (m_remaining < 2) return false;
  const uint8_t* next = SkipListString(m_pos, &m_remaining);
  if (next == nullptr) {
    m_remaining = 0;
    return false;
  }
  m_pos = next;
  return true;
}

// A null item gives no fields, "" gives one empty field and a trailing separator gives a last
// empty field ("a,b," gives "a", "b", ""). With max_fields 2, "a,b,c" keeps "a" and "b" and drops
// "c".
ItemFields::ItemFields(const char* item, char separator, size_t max_fields) {
  if (item == nullptr) return;
  const char* p = item;
  while (m_fields.size() < max_fields) {
    const char* end = std::strchr(p, separator);
    if (end == nullptr) {
      m_fields.emplace_back(p);
      break;
    }
    m_fields.emplace_back(p, size_t(end - p));
    p = end + 1;
  }
}

// Field numbers out of range (0, negative, past Count) return one shared empty string, so callers
// may ask for any field.
const std::string& ItemFields::Text(int k) const {
  static const std::string kEmpty;
  return Has(k) ? m_fields[size_t(k - 1)] : kEmpty;
}

int32_t ItemFields::Int(int k) const { return TextToInt(Text(k).c_str()); }
int64_t ItemFields::Int64(int k) const { return TextToInt64(Text(k).c_str()); }
uint32_t ItemFields::Uint(int k) const { return TextToUint(Text(k).c_str()); }

// The copy is cut at size - 1 bytes: "abcdef" into 4 bytes gives "abc".
void ItemFields::Copy(int k, char* out, size_t size) const {
  if (out == nullptr || size == 0) return;
  const std::string& text = Text(k);
  size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// The escapes are restored in place on the copy that was already cut.
void ItemFields::CopyRestored(int k, char* out, size_t size) const {
  Copy(k, out, size);
  RestoreListText(out);
}

void ItemFields::CopyUrlDecoded(int k, char* out, size_t size) const {
  if (out == nullptr || size == 0) return;
  common::UrlDecode(Text(k).c_str(), out, size);
}

// Base 10 with strtol: parsing stops at the first non-digit, so "12ab" reads 12, and "ab" or
// "0x1f" read 0.
int32_t TextToInt(const char* text) {
  return text != nullptr ? int32_t(std::strtol(text, nullptr, 10)) : 0;
}
int64_t TextToInt64(const char* text) {
  return text != nullptr ? int64_t(std::strtoll(text, nullptr, 10)) : 0;
}
// strtoul accepts a leading minus and wraps, so "-1" reads as 4294967295.
uint32_t TextToUint(const char* text) {
  return text != nullptr ? uint32_t(std::strtoul(text, nullptr, 10)) : 0;
}

}  // namespace talvo
