// Packet header, string list and packet buffers: tables of cases and
// hostile bytes (truncated packets, lengths past the end, huge lengths).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "wirra/utils/net_packet.h"

namespace wirra {
namespace {

// Each int becomes one char, so values are meant to lie in 0 to 255.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// Header built by hand from the byte layout: 10 01 flags 01, module, command,
// sequence, body length, all big-endian.
std::string Header(uint16_t module, uint16_t command, uint32_t body_length,
                   uint8_t first = 0x10, uint32_t sequence = 0) {
  // Example: body_length 5 ends the header with 00 00 00 05. The first byte defaults to 0x10, and
  // tests pass 17 to make it wrong.
  return Bytes({first, 1, 0, 1, module >> 8, module & 0xFF, command >> 8, command & 0xFF,
                int(sequence >> 24), int((sequence >> 16) & 0xFF), int((sequence >> 8) & 0xFF),
                int(sequence & 0xFF), int(body_length >> 24), int((body_length >> 16) & 0xFF),
                int((body_length >> 8) & 0xFF), int(body_length & 0xFF)});
}

TEST(NetPacketHeaderTest, RoundTripAndByteOrder) {
  NetPacketHeader h;
  h.module = 0x0203;
  h.command = 0x0405;
  h.sequence = 0x06070809;
  h.body_length = 0x0A0B0C0D;
  uint8_t out[16];
  // Fields go out big-endian after the fixed 10 01 00 01, so module 0x0203 lands as bytes 02 03.
  h.WriteTo(out);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 16),
            Bytes({0x10, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  NetPacketHeader back = NetPacketHeader::ReadFrom(out);
  EXPECT_EQ(back.module, 0x0203);
  EXPECT_EQ(back.command, 0x0405);
  EXPECT_EQ(back.sequence, 0x06070809u);
  EXPECT_EQ(back.body_length, 0x0A0B0C0Du);
}

TEST(PacketWriterTest, BuildWritesHeaderAndBody) {
  PacketWriter w;
  // A new writer already holds a header with zero module, command and length.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), 16), Header(0, 0, 0));
  w.Build(2, 7, "abc");
  EXPECT_EQ(w.length(), 19);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), 19), Header(2, 7, 3) + "abc");
  // A later, smaller Build shrinks the length back to 16.
  w.Build(0, 1, "");
  EXPECT_EQ(w.length(), 16);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), 16), Header(0, 1, 0));
}

// The room is what the packet needs: one header until a body comes.
TEST(PacketWriterTest, ReserveRules) {
  PacketWriter w;
  // Capacity starts at one header, and Reserve up to that keeps it. Build then grows it to exactly
  // 16 + 3 = 19.
  EXPECT_EQ(w.capacity(), 16);
  EXPECT_TRUE(w.Reserve(0));
  EXPECT_TRUE(w.Reserve(16));
  EXPECT_EQ(w.capacity(), 16);
  w.Build(0, 1, "abc");
  EXPECT_EQ(w.capacity(), 19);
  EXPECT_TRUE(w.Reserve(2000000));
  EXPECT_EQ(w.capacity(), 2000000);
  // Growing through Reserve keeps the body bytes already written.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()) + 16, 3), "abc");
  // 20971521 is one past 20 × 1048576, so Reserve refuses it.
  EXPECT_FALSE(w.Reserve(20971521));
  std::string big(3000000, 'x');
  w.Build(0, 3, big);
  EXPECT_EQ(w.length(), 16 + 3000000);
  EXPECT_EQ(std::memcmp(w.data() + 16, big.data(), big.size()), 0);
  // A body above the limit goes out as the header alone.
  w.Build(0, 3, std::string(20971521, 'y'));
  EXPECT_EQ(w.length(), 16);
  EXPECT_EQ(NetPacketHeader::ReadFrom(w.data()).body_length, 0u);
}

// Each text is written as a 2-byte big-endian length and its bytes, so {"ok", ""} needs 2 + 2 + 2
// + 0 = 6 bytes. Capacity 6 fits exactly, 5 gives 0, and an empty list also gives 0.
TEST(StringListTest, WriteCases) {
  struct Row {
    std::vector<std::string_view> texts;
    uint32_t capacity;
    std::string expected;  // empty with result 0 means "does not fit"
    uint32_t result;
  };
  const Row rows[] = {
      {{"ok", ""}, 1024, Bytes({0, 2, 'o', 'k', 0, 0}), 6},
      {{"ok", ""}, 6, Bytes({0, 2, 'o', 'k', 0, 0}), 6},
      {{"ok", ""}, 5, "", 0},
      {{}, 10, "", 0},
      {{"abc"}, 4, "", 0},
      {{"abc"}, 5, Bytes({0, 3, 'a', 'b', 'c'}), 5},
  };
  for (const Row& row : rows) {
    uint8_t out[1024];
    uint32_t n = WriteStringList(std::span<const std::string_view>(row.texts), out, row.capacity);
    EXPECT_EQ(n, row.result);
    // A result of 0 means nothing usable was written, so bytes are compared only when n is
    // positive.
    if (n > 0) {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), row.expected);
    }
  }
  std::string huge(70000, 'h');
  uint8_t out[16];
  // 70000 exceeds the 65535 a 2-byte length can hold; a null output buffer also yields 0.
  EXPECT_EQ(WriteStringList({std::string_view(huge)}, out, sizeof(out)), 0u);
  EXPECT_EQ(WriteStringList({"a"}, nullptr, 100), 0u);
}

TEST(StringListTest, ReadCases) {
  const std::string field = Bytes({0, 5}) + "hello" + Bytes({0, 2}) + "ok";
  const auto* begin = reinterpret_cast<const uint8_t*>(field.data());
  const uint8_t* end = begin + field.size();

  const uint8_t* cursor = begin;
  char small[5];
  // "hello" needs six bytes with its terminator. The 5-byte buffer is refused and left as an empty
  // string, and the cursor does not move.
  EXPECT_EQ(ReadListString(&cursor, end, small, sizeof(small)), nullptr);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(cursor, begin);  // too long: the cursor stays
  char six[6];
  EXPECT_EQ(ReadListString(&cursor, end, six, sizeof(six)), six);
  EXPECT_STREQ(six, "hello");
  // The cursor passes the 2-byte length and 5 text bytes, 7 in all.
  EXPECT_EQ(cursor, begin + 7);
  EXPECT_STREQ(ReadListString(&cursor, end, six, sizeof(six)), "ok");
  EXPECT_EQ(cursor, end);
  // At the end the call returns nullptr and clears the buffer.
  EXPECT_EQ(ReadListString(&cursor, end, six, sizeof(six)), nullptr);  // nothing left
  EXPECT_STREQ(six, "");

  // A zero byte inside a field ends the text; the cursor still skips the field.
  const std::string zero = Bytes({0, 3, 'a', 0, 'b'});
  cursor = reinterpret_cast<const uint8_t*>(zero.data());
  // Copying stops at the zero, giving "a", while the cursor still moves past all 3 field bytes.
  EXPECT_STREQ(ReadListString(&cursor, cursor + zero.size(), six, sizeof(six)), "a");
}

// Each body lies about or lacks its length. ReadListString must return nullptr, empty the buffer
// and keep the cursor, and StringListReader::Next must return an empty string.
TEST(StringListTest, HostileFieldsNeverReadPastTheEnd) {
  struct Row {
    std::string body;
  };
  const Row rows[] = {
      {Bytes({0, 10}) + "abc"},            // length past the end
      {Bytes({0xFF, 0xFF}) + "abc"},       // huge length
      {Bytes({0})},                        // truncated length
      {""},                                // nothing at all
  };
  for (const Row& row : rows) {
    // Copy into an exact-size heap block so the sanitizer sees any overread.
    std::vector<uint8_t> body(row.body.begin(), row.body.end());
    // An empty body is passed as a null begin and end pair, covering the null case too.
    const uint8_t* begin = body.empty() ? nullptr : body.data();
    const uint8_t* cursor = begin;
    // The buffer is larger than any length in the rows, so only the byte count can refuse the
    // 0xFFFF field.
    char out[100000];
    EXPECT_EQ(ReadListString(&cursor, begin == nullptr ? nullptr : begin + body.size(), out,
                             sizeof(out)),
              nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(cursor, begin);
    StringListReader reader(begin, body.size());
    EXPECT_EQ(reader.Next(65535), "");
  }
  StringListReader absent(nullptr, 0);
  EXPECT_EQ(absent.Next(79), "");
  char out[4];
  // A null cursor pointer is refused as well.
  EXPECT_EQ(ReadListString(nullptr, nullptr, out, sizeof(out)), nullptr);
}

TEST(TextHelpersTest, Cases) {
  // TextEquals is case-sensitive and false whenever either side is null, even both.
  EXPECT_TRUE(TextEquals("ok", "ok"));
  EXPECT_FALSE(TextEquals("ok", "OK"));
  EXPECT_FALSE(TextEquals(nullptr, "ok"));
  EXPECT_FALSE(TextEquals(nullptr, nullptr));
  // TextToInt64 skips leading spaces, takes a sign, stops at the first non-digit and clamps
  // overflow, so twenty nines give INT64_MAX. Text without digits gives 0.
  const std::pair<const char*, int64_t> numbers[] = {
      {"42", 42}, {"  -17x", -17}, {"+8", 8}, {"", 0}, {"abc", 0},
      {"9223372036854775807", INT64_MAX}, {"-9223372036854775808", INT64_MIN},
      {"99999999999999999999", INT64_MAX}, {"12345678901", 12345678901}};
  for (const auto& [text, value] : numbers) EXPECT_EQ(TextToInt64(text), value) << text;
  EXPECT_EQ(TextToInt64(static_cast<const char*>(nullptr)), 0);
  // Only "1", "true" and "TRUE" count as true; other casings and words do not.
  for (const char* t : {"1", "true", "TRUE"}) EXPECT_TRUE(ParseBoolText(t));
  for (const char* t : {"True", "yes", "", "0", "2"}) EXPECT_FALSE(ParseBoolText(t));
  EXPECT_FALSE(ParseBoolText(nullptr));
}

// A first byte of 17 is rejected only when a nonzero body length is announced; with length 0 it
// still completes. Lengths above 20971520 or with the top bit set are invalid, while 0xFFFFFFFF
// counts as unknown and waits. Body() is non-null only when a nonzero body is wholly present,
// whatever the first byte.
TEST(PacketReaderTest, CheckCompleteTable) {
  struct Row {
    const char* name;
    std::string bytes;
    int32_t expected;
    bool has_body;
  };
  const Row rows[] = {
      {"nothing", "", PacketReader::kNeedMore, false},
      {"three header bytes", Header(0, 1, 5).substr(0, 3), PacketReader::kNeedMore, false},
      {"header only, body 5", Header(0, 1, 5), PacketReader::kNeedMore, false},
      {"partial body", Header(0, 1, 5) + "abc", PacketReader::kNeedMore, false},
      {"whole", Header(0, 1, 5) + "abcde", PacketReader::kComplete, true},
      {"whole and more", Header(0, 1, 5) + "abcdefgh", PacketReader::kComplete, true},
      {"empty body", Header(0, 1, 0), PacketReader::kComplete, false},
      {"empty body, bad first byte", Header(0, 1, 0, 17), PacketReader::kComplete, false},
      // Body() looks only at the lengths; the first byte is CheckComplete's test.
      {"bad first byte", Header(0, 1, 5, 17) + "abcde", PacketReader::kInvalid, true},
      {"bad first byte, 20 MiB", Header(0, 1, 20971520, 17), PacketReader::kInvalid, false},
      {"unknown length", Header(0, 1, 0xFFFFFFFF) + "abc", PacketReader::kNeedMore, false},
      {"above limit", Header(0, 1, 20971521), PacketReader::kInvalid, false},
      {"top bit set", Header(0, 1, 0x80000001), PacketReader::kInvalid, false},
      {"at the limit", Header(0, 1, 20971520), PacketReader::kNeedMore, false},
  };
  for (const Row& row : rows) {
    PacketReader r;
    // Appending zero bytes, as in the "nothing" row, succeeds.
    ASSERT_TRUE(r.Append(row.bytes.data(), static_cast<uint32_t>(row.bytes.size()))) << row.name;
    EXPECT_EQ(r.CheckComplete(), row.expected) << row.name;
    EXPECT_EQ(r.Body() != nullptr, row.has_body) << row.name;
    if (row.has_body) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Body()), 5), "abcde");
    }
  }
}

TEST(PacketReaderTest, GathersPiecesAndGrows) {
  std::string body(3000000, 'b');
  std::string packet = Header(0, 2, static_cast<uint32_t>(body.size())) + body;
  PacketReader r;
  size_t pos = 0;
  // After 3 + 20 = 23 bytes the header is whole, so the 3000000-byte length is known while the
  // body is still missing.
  for (size_t piece : {3u, 20u}) {
    ASSERT_TRUE(r.Append(packet.data() + pos, static_cast<uint32_t>(piece)));
    pos += piece;
    EXPECT_EQ(r.CheckComplete(), PacketReader::kNeedMore);
  }
  EXPECT_EQ(r.BodyLengthOrMinusOne(), 3000000);
  // Room for at most 64 bytes after 23 received shows the reader does not allocate the 3 MB the
  // header announces.
  EXPECT_LE(r.capacity(), 64u);  // room grows with what came, not with what is announced
  while (pos < packet.size()) {
    size_t piece = std::min<size_t>(2048, packet.size() - pos);
    ASSERT_TRUE(r.Append(packet.data() + pos, static_cast<uint32_t>(piece)));
    pos += piece;
  }
  EXPECT_EQ(r.CheckComplete(), PacketReader::kComplete);
  ASSERT_NE(r.Body(), nullptr);
  EXPECT_EQ(std::memcmp(r.Body(), body.data(), body.size()), 0);
  EXPECT_EQ(r.Header().command, 2);
  // Capacity stays below twice the size after growing to hold all 3000016 bytes.
  EXPECT_LT(r.capacity(), 2 * packet.size());
}

TEST(PacketReaderTest, UnknownLengthCannotGrowWithoutBound) {
  // A peer that claims an unknown length and keeps sending is stopped once
  // the gathered bytes pass one header and the largest body.
  PacketReader r;
  std::string header = Header(0, 1, 0xFFFFFFFF);
  ASSERT_TRUE(r.Append(header.data(), 16));
  std::string chunk(2048, 'z');
  size_t appended = 16;
  // Append eventually returns false. The bound allows one header, the largest body and one last
  // chunk that crosses the limit.
  while (r.Append(chunk.data(), 2048)) {
    appended += 2048;
    ASSERT_LE(appended, 16u + 20971520u + 2048u);
  }
  EXPECT_GE(appended, 20971520u);
  EXPECT_FALSE(r.Reserve(20971521));
}

TEST(PacketReaderTest, RandomHostileBytesNeverCrash) {
  // A fixed seed makes all 2000 rounds identical on every run.
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    size_t n = rng() % 64;
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    // Forcing the first byte to 16 in even rounds lets many inputs pass the first-byte test and
    // reach the length and body checks.
    if (n >= 16 && round % 2 == 0) bytes[0] = 16;  // pass the first-byte test often
    PacketReader r;
    ASSERT_TRUE(r.Append(bytes.data(), static_cast<uint32_t>(n)));
    int32_t state = r.CheckComplete();
    const uint8_t* body = r.Body();
    if (body != nullptr) {
      ASSERT_EQ(state, PacketReader::kComplete);
      uint32_t length = r.Header().body_length;
      // A body is handed out only when the header plus its length fits in the bytes appended.
      ASSERT_LE(16u + length, n);
      StringListReader fields(body, length);
      // Random maximum lengths from 0 to 299 drive the field reader over random bytes; no result
      // is checked, so only a crash or sanitizer report can fail here.
      for (int i = 0; i < 5; ++i) fields.Next(static_cast<size_t>(rng() % 300));
    }
  }
}

}  // namespace
}  // namespace wirra
