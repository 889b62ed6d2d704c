// Bounded readers of received data: the string list of a reply or push, and
// the fields of one list item ("a,b,c"). Nothing is read past the data that
// arrived; a text longer than its field reads as empty.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvo {

class StringListReader {
 public:
  StringListReader(const uint8_t* data, uint32_t length) : m_pos(data), m_remaining(length) {}
  // The next text, cut to nothing when longer than out_size - 1 characters
  // (it is skipped all the same); "" once the data is used up. True when a
  // text of the allowed length was read.
  bool Next(char* out, size_t out_size);
  // The next text of at most max_chars characters ("" otherwise).
  std::string Next(size_t max_chars);
  // Skips one text; false when none is left.
  bool Skip();
  const uint8_t* Position() const { return m_pos; }
  uint32_t Remaining() const { return m_remaining; }

 private:
  const uint8_t* m_pos;
  uint32_t m_remaining;
};

// The fields of one item split at a separator; fields count from 1.
class ItemFields {
 public:
  // At most max_fields fields are kept (the rest of the item is dropped).
  ItemFields(const char* item, char separator, size_t max_fields = 64);
  const std::string& Text(int k) const;
  bool Has(int k) const { return k >= 1 && size_t(k) <= m_fields.size(); }
  int32_t Int(int k) const;
  int64_t Int64(int k) const;
  uint32_t Uint(int k) const;
  // Bounded copies: as is, with the list escapes restored, URL-decoded.
  void Copy(int k, char* out, size_t size) const;
  void CopyRestored(int k, char* out, size_t size) const;
  void CopyUrlDecoded(int k, char* out, size_t size) const;
  size_t Count() const { return m_fields.size(); }

 private:
  std::vector<std::string> m_fields;
};

// Decimal conversions of the received texts (0 for what does not parse).
int32_t TextToInt(const char* text);
int64_t TextToInt64(const char* text);
uint32_t TextToUint(const char* text);

// The decoders of host records: texts of a string list are read up to
// kMaxReplyText characters, then cut to the field they fill; a record is
// zeroed whole before it is filled.
inline constexpr size_t kMaxReplyText = 1366;

template <typename Rec>
void ZeroRecord(Rec* record) {
  std::memset(static_cast<void*>(record), 0, sizeof(Rec));
}

// text into a field of size bytes (size > 0), cut at size - 1 bytes.
inline void CopyCut(char* out, size_t size, const std::string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace talvo
