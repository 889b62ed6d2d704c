// Packet header, string list and packet buffers.
#include "wirra/utils/net_packet.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text/text.h"

namespace wirra {
namespace {

// Stores v big-endian, high byte first, so 0x1234 becomes the bytes 0x12, 0x34. Every multi-byte
// header and list field uses this order.
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// Big-endian as well: 0x01020304 becomes the bytes 01 02 03 04.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// Each byte is widened to uint32_t before shifting, so that a first byte of 0x80 or more is never
// shifted into the sign bit of the int it would otherwise be promoted to.
uint32_t GetU32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Largest packet a reader ever holds: one header and the largest body, plus
// one receive's worth of bytes that may follow it.
constexpr uint64_t kMaxGatheredBytes = uint64_t{kNetPacketHeaderSize} + kMaxPacketBytes + 2048;

}  // namespace

// The offsets match ReadFrom one for one. PacketReader relies on body_length sitting at offset 12
// and reads it there directly.
void NetPacketHeader::WriteTo(uint8_t* out) const {
  out[0] = header_length;
  out[1] = version;
  out[2] = flags;
  out[3] = reserved;
  PutU16(out + 4, module);
  PutU16(out + 6, command);
  PutU32(out + 8, sequence);
  PutU32(out + 12, body_length);
}

NetPacketHeader NetPacketHeader::ReadFrom(const uint8_t* in) {
  NetPacketHeader h;
  h.header_length = in[0];
  h.version = in[1];
  h.flags = in[2];
  h.reserved = in[3];
  h.module = GetU16(in + 4);
  h.command = GetU16(in + 6);
  h.sequence = GetU32(in + 8);
  h.body_length = GetU32(in + 12);
  return h;
}

// Each field is a two-byte big-endian length followed by the bytes, with no terminator. For
// example, {"ab", ""} gives 00 02 61 62 00 00 and returns 6. On refusal, fields already copied
// stay in out, but 0 is returned.
uint32_t WriteStringList(std::span<const std::string_view> texts, uint8_t* out,
                         uint32_t capacity) {
  if (out == nullptr) return 0;
  uint32_t written = 0;
  for (std::string_view text : texts) {
    // A field cannot express more than 65535 bytes: such a list is refused.
    if (text.size() > 0xFFFF) return 0;
    uint32_t length = static_cast<uint32_t>(text.size());
    // The remaining room is compared instead of adding to written. Written never exceeds capacity,
    // so the subtraction cannot wrap, and length + 2 is at most 65537.
    if (capacity - written < length + 2) return 0;
    PutU16(out + written, static_cast<uint16_t>(length));
    if (length > 0) std::memcpy(out + written + 2, text.data(), length);
    written += length + 2;
  }
  return written;
}

char* ReadListString(const uint8_t** cursor, const uint8_t* end, char* out, int size) {
  if (out == nullptr || size <= 0) return nullptr;
  out[0] = '\0';
  // At least the two length bytes must remain before end.
  if (cursor == nullptr || *cursor == nullptr || end == nullptr || end - *cursor < 2) {
    return nullptr;
  }
  const uint8_t* p = *cursor;
  size_t length = GetU16(p);
  // One byte is kept for the terminator, so size 5 accepts fields of at most 4 bytes.
  if (length > static_cast<size_t>(size - 1)) return nullptr;
  // Cannot go negative, because at least two bytes remain after the check above.
  if (static_cast<size_t>(end - p - 2) < length) return nullptr;
  std::memcpy(out, p + 2, length);
  out[length] = '\0';
  *cursor = p + 2 + length;
  return out;
}

// The string starts with capacity zero bytes and is shrunk to the count written, so a refused list
// yields the empty string.
std::string StringListBody(std::initializer_list<std::string_view> texts, uint32_t capacity) {
  std::string body(capacity, '\0');
  body.resize(WriteStringList(texts, reinterpret_cast<uint8_t*>(body.data()), capacity));
  return body;
}

// std::strlen trims the result at the first zero byte inside the field, so an embedded zero ends
// the text.
std::string StringListReader::Next(size_t max_length) {
  std::string buffer(max_length + 1, '\0');
  if (ReadListString(&cursor_, end_, buffer.data(), static_cast<int>(max_length + 1)) == nullptr) {
    return std::string();
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

bool TextEquals(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  return std::strcmp(a, b) == 0;
}

int64_t TextToInt64(std::string_view text) { return platform::ParseLeadingInt64(text); }

int64_t TextToInt64(const char* text) {
  return text == nullptr ? 0 : TextToInt64(std::string_view(text));
}

bool ParseBoolText(const char* text) {
  return text != nullptr && platform::IsTrueWord(text);
}

// The buffer starts with room for the header alone, holding a default header, while length_ stays
// 0 until Build.
PacketWriter::PacketWriter()
    : data_(new uint8_t[kNetPacketHeaderSize]),
      capacity_(static_cast<int32_t>(kNetPacketHeaderSize)) {
  NetPacketHeader().WriteTo(data_.get());
}

// Grows to exactly n and copies only the first length_ bytes, so room past length_ is not
// preserved.
bool PacketWriter::Reserve(uint32_t n) {
  if (n > kMaxPacketBytes) return false;
  if (n <= static_cast<uint32_t>(capacity_)) return true;
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[n]);
  std::memcpy(bigger.get(), data_.get(), static_cast<size_t>(length_));
  data_ = std::move(bigger);
  capacity_ = static_cast<int32_t>(n);
  return true;
}

// The header is written and length_ set to 16 first, so every refusal below leaves a header-only
// packet with body_length 0. It is rewritten once the body is in place, so a 5-byte body gives
// length_ 21.
void PacketWriter::Build(uint16_t module, uint16_t command, std::string_view body) {
  NetPacketHeader header;
  header.module = module;
  header.command = command;
  header.WriteTo(data_.get());
  length_ = static_cast<int32_t>(kNetPacketHeaderSize);
  // Checked before the cast, so an oversized size_t cannot be truncated into an accepted length.
  if (body.size() > kMaxPacketBytes) return;
  uint32_t total = kNetPacketHeaderSize + static_cast<uint32_t>(body.size());
  if (!Reserve(total)) return;
  if (!body.empty()) std::memcpy(data_.get() + kNetPacketHeaderSize, body.data(), body.size());
  length_ = static_cast<int32_t>(total);
  header.body_length = static_cast<uint32_t>(body.size());
  header.WriteTo(data_.get());
}

PacketReader::PacketReader() = default;

// Unread bytes are moved to the front when the buffer grows. Starting from capacity 0, a 2048-byte
// request gives 2048; a second one with 2048 unread gives max(4096, 4096) = 4096.
bool PacketReader::Reserve(uint32_t n) {
  if (n > kMaxPacketBytes) return false;
  if (uint64_t{available()} + n > kMaxGatheredBytes) return false;
  // When there is room behind the write offset, nothing is moved, even if read_offset_ is past 0.
  if (capacity_ - write_offset_ >= n) return true;
  // Doubling: a packet gathered in many small receives is copied a few times.
  uint64_t grown = std::max<uint64_t>(uint64_t{available()} + n, uint64_t{capacity_} * 2);
  grown = std::min<uint64_t>(grown, kMaxGatheredBytes);
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[grown]);
  if (available() > 0) std::memcpy(bigger.get(), data_.get() + read_offset_, available());
  // Offsets shift by the same amount, so available() is unchanged.
  write_offset_ -= read_offset_;
  read_offset_ = 0;
  data_ = std::move(bigger);
  capacity_ = static_cast<uint32_t>(grown);
  return true;
}

bool PacketReader::Append(const void* bytes, uint32_t n) {
  if (!Reserve(n)) return false;
  if (n == 0) return true;
  std::memcpy(data_.get() + write_offset_, bytes, n);
  write_offset_ += n;
  return true;
}

int64_t PacketReader::BodyLengthOrMinusOne() const {
  if (read_offset_ > write_offset_ || available() < kNetPacketHeaderSize) return -1;
  return GetU32(data_.get() + read_offset_ + 12);
}

NetPacketHeader PacketReader::Header() const {
  if (read_offset_ > write_offset_ || available() < kNetPacketHeaderSize) return NetPacketHeader();
  return NetPacketHeader::ReadFrom(data_.get() + read_offset_);
}

// The order matters. The unknown marker waits for more data, and an empty body is complete before
// the header-length byte is checked. For example, 116 bytes present with length 150 gives
// kNeedMore.
int32_t PacketReader::CheckComplete() const {
  if (read_offset_ > write_offset_) return kInvalid;
  uint32_t have = available();
  if (have < kNetPacketHeaderSize) return kNeedMore;
  const uint8_t* p = data_.get() + read_offset_;
  uint32_t length = GetU32(p + 12);
  if (length == kBodyLengthUnknown) return kNeedMore;
  if (length == 0) return kComplete;
  if (length > kMaxPacketBytes) return kInvalid;
  if (p[0] != kNetPacketHeaderSize) return kInvalid;
  return have - kNetPacketHeaderSize < length ? kNeedMore : kComplete;
}

// Returns nullptr for an empty body, even though CheckComplete reports such a packet complete.
const uint8_t* PacketReader::Body() const {
  if (read_offset_ > write_offset_ || available() < kNetPacketHeaderSize) return nullptr;
  const uint8_t* p = data_.get() + read_offset_;
  uint32_t length = GetU32(p + 12);
  if (length == 0 || length > kMaxPacketBytes) return nullptr;
  if (available() - kNetPacketHeaderSize < length) return nullptr;
  return p + kNetPacketHeaderSize;
}

// The length is the same body_length that Body() just checked against what is present.
std::string_view PacketReader::BodyView() const {
  const uint8_t* body = Body();
  if (body == nullptr) return std::string_view();
  return std::string_view(reinterpret_cast<const char*>(body), Header().body_length);
}

}  // namespace wirra
