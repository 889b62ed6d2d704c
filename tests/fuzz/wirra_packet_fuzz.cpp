// wirra's packet reader over a received byte stream, in the pieces a socket
// would deliver, and the string lists of the body. Input: the piece sizes'
// seed byte, then the stream.
#include <algorithm>
#include <cstring>
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/utils/net_packet.h"

namespace {

// Assembles four bytes with the first as the most significant, so 00 00 01 02 gives 258; the
// caller must have four readable bytes.
uint32_t BigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void ReadBody(const uint8_t* body, size_t length) {
  wirra::StringListReader reader(body, length);
  size_t total = 0;
  // The limits mix zero, tiny and large values; each field must respect its own limit, and since
  // fields are taken in turn from one body, their sizes together cannot exceed it.
  for (size_t max : {79u, 2047u, 3u, 199u, 0u, 65535u}) {
    const std::string field = reader.Next(max);
    FUZZ_CHECK(field.size() <= max);
    total += field.size();
  }
  FUZZ_CHECK(total <= length);
  const uint8_t* cursor = body;
  char out[16];
  // A 16-byte buffer is given to at most four reads; each must leave a terminated string inside it
  // and keep the cursor within the body, and a null return ends the loop.
  for (int i = 0; i < 4; ++i) {
    const char* got = wirra::ReadListString(&cursor, body + length, out, sizeof out);
    FUZZ_CHECK(std::strlen(out) < sizeof out);
    FUZZ_CHECK(cursor >= body && cursor <= body + length);
    if (got == nullptr) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  // The first byte only seeds the piece sizes; everything after it is the stream.
  const uint8_t step = in.Byte();
  const std::string_view stream = in.Rest();
  const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());

  wirra::PacketReader reader;
  size_t fed = 0;
  int32_t state = wirra::PacketReader::kNeedMore;
  // Feeding stops once the stream is used up or the reader reports anything other than needing
  // more.
  while (fed < stream.size() && state == wirra::PacketReader::kNeedMore) {
    // Pieces run from 1 to 97 bytes and vary with the offset. With step 5, the first piece is 6
    // bytes and the next is 1 + 11 = 12, each capped at what remains.
    const size_t piece = std::min<size_t>(stream.size() - fed, 1 + (step + fed) % 97);
    // Room is reserved before copying into the write position, and Advance then counts the copied
    // bytes.
    FUZZ_CHECK(reader.Reserve(static_cast<uint32_t>(piece)));
    std::memcpy(reader.write_position(), bytes + fed, piece);
    reader.Advance(static_cast<uint32_t>(piece));
    fed += piece;
    state = reader.CheckComplete();
  }
  if (state == wirra::PacketReader::kComplete) {
    // The length comes straight from the stream's bytes, not from the reader, so the reader's
    // header parse is checked against it.
    const uint32_t length = BigEndian32(bytes + 12);
    // The last piece may carry bytes past the packet, hence at least rather than exactly.
    FUZZ_CHECK(reader.available() >= wirra::kNetPacketHeaderSize + length);
    const wirra::NetPacketHeader header = reader.Header();
    FUZZ_CHECK(header.body_length == length);
    const uint8_t* body = reader.Body();
    FUZZ_CHECK((body == nullptr) == (length == 0));
    if (body != nullptr) {
      FUZZ_CHECK(std::memcmp(body, bytes + wirra::kNetPacketHeaderSize, length) == 0);
      ReadBody(body, length);
    }
  }

  // A packet built from the stream as its body reads back whole.
  wirra::PacketWriter writer;
  // Multiplying by 257 puts the step in both bytes of the module, so 0x12 gives 0x1212; the
  // command is the input size cut to 16 bits.
  writer.Build(static_cast<uint16_t>(step * 257), static_cast<uint16_t>(size), stream);
  wirra::PacketReader back;
  FUZZ_CHECK(back.Append(writer.data(), static_cast<uint32_t>(writer.length())));
  FUZZ_CHECK(back.CheckComplete() == wirra::PacketReader::kComplete);
  FUZZ_CHECK(back.Header().module == static_cast<uint16_t>(step * 257));
  FUZZ_CHECK(back.Header().body_length == stream.size());
  // The compare is skipped for an empty stream, since an empty body has no pointer.
  if (!stream.empty()) FUZZ_CHECK(std::memcmp(back.Body(), stream.data(), stream.size()) == 0);
  return 0;
}
