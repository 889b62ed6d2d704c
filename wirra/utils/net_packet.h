// NetPacketHeader, the string list and the packet buffers of every TCP
// packet the library exchanges with the platform's servers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace wirra {

constexpr uint32_t kNetPacketHeaderSize = 16;
constexpr uint32_t kMaxPacketBytes = 20971520;    // 20 MiB: largest body and reserve step
constexpr uint32_t kBodyLengthUnknown = 0xFFFFFFFF;

// 16 bytes, big-endian: header length (16), version (1), flags, reserved (1),
// module, command, sequence, body length.
struct NetPacketHeader {
  uint8_t header_length = 16;
  uint8_t version = 1;
  uint8_t flags = 0;
  uint8_t reserved = 1;
  uint16_t module = 0;
  uint16_t command = 0;
  uint32_t sequence = 0;
  uint32_t body_length = 0;

  void WriteTo(uint8_t* out) const;  // writes exactly 16 bytes
  static NetPacketHeader ReadFrom(const uint8_t* in);  // reads exactly 16 bytes
};

// Writes the texts as 16-bit length-prefixed fields. Returns the bytes
// written, or 0 when the whole list does not fit capacity (nothing usable).
uint32_t WriteStringList(std::span<const std::string_view> texts, uint8_t* out, uint32_t capacity);
inline uint32_t WriteStringList(std::initializer_list<std::string_view> texts, uint8_t* out,
                                uint32_t capacity) {
  return WriteStringList(std::span<const std::string_view>(texts.begin(), texts.size()), out,
                         capacity);
}
// The list as a body of at most capacity bytes; empty when it does not fit.
std::string StringListBody(std::initializer_list<std::string_view> texts, uint32_t capacity);

// Reads one field at *cursor into out (size bytes with the terminator).
// A field longer than size - 1 bytes, one that runs past end, or a missing
// cursor gives the empty text and nullptr, and the cursor stays. Otherwise
// out is filled (a zero byte inside ends the text), the cursor moves past the
// field and out is returned.
char* ReadListString(const uint8_t** cursor, const uint8_t* end, char* out, int size);

// Reads fields of a received body one after another, never past its end.
class StringListReader {
 public:
  StringListReader(const uint8_t* body, size_t length)
      : cursor_(body), end_(body == nullptr ? nullptr : body + length) {}
  explicit StringListReader(std::string_view body)
      : StringListReader(reinterpret_cast<const uint8_t*>(body.data()), body.size()) {}
  // The next field if it fits max_length bytes, else the empty text (and the
  // cursor stays, as ReadListString).
  std::string Next(size_t max_length);

 private:
  const uint8_t* cursor_;
  const uint8_t* end_;
};

// Byte-wise equality; false when either is absent.
bool TextEquals(const char* a, const char* b);
// Decimal value: leading blanks, an optional sign, digits up to the first
// other character. 0 for an absent text; saturates instead of overflowing.
int64_t TextToInt64(const char* text);
int64_t TextToInt64(std::string_view text);
// True for exactly "1", "true" or "TRUE".
bool ParseBoolText(const char* text);

// Send buffer: a header template followed by the body. Its room grows to
// what the packet needs.
class PacketWriter {
 public:
  PacketWriter();
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;

  // Capacity of at least n bytes in total (exactly n when it grows); false
  // above 20 MiB.
  bool Reserve(uint32_t n);
  // Builds a whole request: header (module, command, sequence 0, flags 0)
  // and body. When the body cannot be reserved the packet is the header alone.
  void Build(uint16_t module, uint16_t command, std::string_view body);

  const uint8_t* data() const { return data_.get(); }
  uint8_t* data() { return data_.get(); }
  int32_t length() const { return length_; }
  void set_length(int32_t length) { length_ = length; }
  int32_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  int32_t length_ = 0;
  int32_t capacity_ = 0;
};

// Receive buffer: gathers bytes until a whole packet is present. It holds
// nothing until the first bytes come and grows with what is gathered.
class PacketReader {
 public:
  enum { kComplete = 0, kNeedMore = 1, kInvalid = 2 };

  PacketReader();
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // Room for n more bytes behind the write offset. False when n exceeds
  // 20 MiB or when the gathered packet would outgrow one header plus the
  // largest body, so a peer can never make the buffer grow without bound.
  bool Reserve(uint32_t n);
  // Reserve, copy and advance; false (nothing copied) when Reserve refuses.
  bool Append(const void* bytes, uint32_t n);
  int32_t CheckComplete() const;
  // First body byte of a whole packet with a non-empty body, else nullptr.
  const uint8_t* Body() const;
  // The body of a whole packet as bytes (empty where Body() is nullptr).
  std::string_view BodyView() const;
  // Header of the gathered packet; only meaningful with 16 bytes present.
  NetPacketHeader Header() const;
  uint32_t available() const { return write_offset_ - read_offset_; }
  // Body length of the header, -1 while fewer than 16 bytes are present.
  int64_t BodyLengthOrMinusOne() const;

  uint8_t* write_position() { return data_.get() + write_offset_; }
  void Advance(uint32_t n) { write_offset_ += n; }
  uint32_t capacity() const { return capacity_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  uint32_t capacity_ = 0;
  uint32_t read_offset_ = 0;
  uint32_t write_offset_ = 0;
};

}  // namespace wirra
