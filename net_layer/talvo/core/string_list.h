// String lists: runs of texts, each a 16-bit big-endian length and its bytes,
// the parameter format of talvo's UDP payloads and resource-server frames.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo {

// Writes the texts (null entries as empty) into out. Returns the bytes
// written, or 0 when texts is null or a text does not fit the capacity.
uint32_t WriteStringList(const char* const* texts, int count, uint8_t* out, uint32_t capacity);

// Encoded size of the texts: the sum of length + 2; 0 for a null array.
uint32_t GetStringListSize(const char* const* texts, int count);

// Reads the text whose length field is at *cursor into out; *remaining is the
// number of data bytes left from *cursor and is never read past.
// - fits: out holds the text (cut at an inner zero byte), the cursor and
//   remaining move past it, out is returned;
// - longer than out_size - 1 but inside the data: out is "", null is
//   returned and the cursor still moves past it, so later fields stay in place;
// - runs past the data: out is "", null is returned, nothing moves.
char* ReadListString(const uint8_t** cursor, uint32_t* remaining, char* out, uint32_t out_size);

// Position after the text whose length field is at pos, with *remaining
// lowered by its size; null (remaining unchanged) when it runs past remaining.
const uint8_t* SkipListString(const uint8_t* pos, uint32_t* remaining);

}  // namespace talvo
