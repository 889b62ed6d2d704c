// String-list writer and bounded readers.
#include "net_layer/talvo/core/string_list.h"

#include <cstring>

namespace talvo {

namespace {
// Reads the length field as big-endian: bytes 0x01 0x02 give 258.
uint32_t ReadLength(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
}  // namespace

uint32_t WriteStringList(const char* const* texts, int count, uint8_t* out, uint32_t capacity) {
  if (texts == nullptr || (out == nullptr && count > 0)) return 0;
  uint32_t used = 0;
  for (int i = 0; i < count; ++i) {
    size_t len = texts[i] ? std::strlen(texts[i]) : 0;
    // used never passes capacity, so capacity - used cannot wrap; a 3-byte text needs 5 bytes of
    // room. A count of 0 also returns 0, so the result alone does not tell an empty list from a
    // failure.
    if (len > 0xFFFF || capacity - used < len + 2) return 0;
    out[used] = uint8_t(len >> 8);
    out[used + 1] = uint8_t(len);
    if (len) std::memcpy(out + used + 2, texts[i], len);
    used += uint32_t(len) + 2;
  }
  return used;
}

uint32_t GetStringListSize(const char* const* texts, int count) {
  if (texts == nullptr) return 0;
  uint32_t size = 0;
  for (int i = 0; i < count; ++i) size += uint32_t(texts[i] ? std::strlen(texts[i]) : 0) + 2;
  return size;
}

char* ReadListString(const uint8_t** cursor, uint32_t* remaining, char* out, uint32_t out_size) {
  if (out != nullptr && out_size > 0) out[0] = '\0';
  if (cursor == nullptr || *cursor == nullptr || remaining == nullptr || *remaining < 2)
    return nullptr;
  uint32_t len = ReadLength(*cursor);
  // *remaining is at least 2 here, so the subtraction cannot wrap; a length field of 5 with 6
  // bytes left fails, since the entry needs 7.
  if (len > *remaining - 2) return nullptr;
  const uint8_t* text = *cursor + 2;
  *cursor += len + 2;
  *remaining -= len + 2;
  // The cursor has already moved, so a text too long for out is skipped rather than left for a
  // retry.
  if (out == nullptr || out_size == 0 || len > out_size - 1) return nullptr;
  // Only the bytes before an inner zero are copied, so out never holds a zero before its end.
  const void* zero = std::memchr(text, 0, len);
  size_t copy = zero ? size_t(static_cast<const uint8_t*>(zero) - text) : len;
  std::memcpy(out, text, copy);
  out[copy] = '\0';
  return out;
}

const uint8_t* SkipListString(const uint8_t* pos, uint32_t* remaining) {
  if (pos == nullptr || remaining == nullptr || *remaining < 2) return nullptr;
  uint32_t len = ReadLength(pos);
  // With 10 bytes left and a length field of 3, the result is pos + 5 and 5 bytes remain.
  if (len > *remaining - 2) return nullptr;
  *remaining -= len + 2;
  return pos + len + 2;
}

}  // namespace talvo
