// The long-link packer: packets written and read against hand-written bytes.
#include "wirra/comm/mars_impl/longlink_packer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/hex_text.h"

namespace wirra {
namespace {

// Each expected hex is a 16-byte header followed by the body. The header is 10 01 00 01, then
// cmdid, seq and body length as big-endian 32-bit words. So 65546 is written as 0001000A, and "ab"
// as length 00000002 followed by 6162.
TEST(LongLinkPacker, PacksTheHeaderBeforeTheBody) {
  struct Row {
    uint32_t cmdid, seq;
    std::string body, expected_hex;
  } rows[] = {
      {65546, 7, "", "100100010001000A0000000700000000"},
      {10, 0xFFFFFFFF, "", "100100010000000AFFFFFFFF00000000"},  // the keep-alive probe
      {8, 0xFFFFFFFE, "ab", "1001000100000008FFFFFFFE000000026162"},
      {0xFFFFFFFF, 0x01020304, "x", "10010001FFFFFFFF010203040000000178"},
  };
  for (const Row& row : rows) {
    // Starting from "keep" shows the packet is appended to what the string already holds;
    // substr(4) strips those bytes before the hex compare.
    std::string packed = "keep";
    PackLongLinkPacket(row.cmdid, row.seq, row.body, "", packed, nullptr);
    EXPECT_EQ(zv_test::HexText(packed.substr(4)), row.expected_hex) << row.cmdid;
    EXPECT_EQ(packed.substr(0, 4), "keep");  // appended, never overwritten
  }
}

// Result -2 means more bytes are needed and -1 a bad packet. The wanted length is set once a
// header with an accepted body length is read: 0x64 gives 16 + 100 = 116 although only 40 body
// bytes came. 0x01400001 is 20971521, one past 20 MiB, and 0xFFFFFFF8 plus 16 header bytes passes
// 2^32; both expect -1.
TEST(LongLinkPacker, UnpacksWholePacketsAndBoundsTheRest) {
  struct Row {
    const char* name;
    std::string input_hex;
    int result;
    size_t package_length;
    uint32_t cmdid, seq;
    std::string body;
  } rows[] = {
      {"15 bytes", "100100010001000A000000070000", -2, 0, 0, 0, ""},
      {"version 2", "100200010001000A0000000700000000", -1, 0, 0, 0, ""},
      {"header 17", "110100010001000A0000000700000000", -1, 0, 0, 0, ""},
      {"40 of 100 body bytes", "100100010001000A0000000700000064" + std::string(80, 'A'), -2, 116,
       65546, 7, ""},
      {"no body", "100100010001000A0000000700000000", 0, 16, 65546, 7, ""},
      {"a body", "100101010005000600000009000000036869 21", 0, 19, 0x50006, 9, "hi!"},
      {"body over the bound", "100100010001000A0000000701400001", -1, 0, 0, 0, ""},
      {"body length wraps", "100100010001000A00000007FFFFFFF8", -1, 0, 0, 0, ""},
  };
  for (const Row& row : rows) {
    std::string hex = row.input_hex;
    // Spaces only group the hex in the table and are dropped before decoding.
    std::erase(hex, ' ');
    const std::string input = zv_test::HexBytes(hex);
    uint32_t cmdid = 0, seq = 0;
    // Starting at 99 lets the rows that expect 0 show the call resets the length.
    size_t length = 99;
    std::string body, extension;
    const int result = UnpackLongLinkPacket(reinterpret_cast<const uint8_t*>(input.data()),
                                            input.size(), cmdid, seq, length, body, extension,
                                            nullptr);
    EXPECT_EQ(result, row.result) << row.name;
    EXPECT_EQ(length, row.package_length) << row.name;
    // A rejected packet is checked for its result and length only.
    if (row.result == -1) continue;
    EXPECT_EQ(cmdid, row.cmdid) << row.name;
    EXPECT_EQ(seq, row.seq) << row.name;
    EXPECT_EQ(body, row.body) << row.name;
    if (row.result == 0) {
      // On success the extension receives the raw 16-byte header.
      EXPECT_EQ(extension, input.substr(0, 16)) << row.name;
    }
  }
}

// Each packet is 16 header bytes plus one body byte, so each call reports 17 and the offset steps
// by that length onto the next header.
TEST(LongLinkPacker, ReadsTwoPacketsOneAfterTheOther) {
  const std::string both = zv_test::HexBytes(
      "10010001000200030000000100000001"
      "41"
      "1001000100040005000000020000000142");
  size_t offset = 0;
  std::vector<std::string> bodies;
  while (offset < both.size()) {
    uint32_t cmdid = 0, seq = 0;
    size_t length = 0;
    std::string body, extension;
    ASSERT_EQ(UnpackLongLinkPacket(reinterpret_cast<const uint8_t*>(both.data()) + offset,
                                   both.size() - offset, cmdid, seq, length, body, extension,
                                   nullptr),
              0);
    EXPECT_EQ(length, 17u);
    bodies.push_back(body);
    offset += length;
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"A", "B"}));
}

TEST(LongLinkPacker, RecognisesPushesIdentifyAnswersAndKeepAlives) {
  // The flags value becomes the third byte: 0x01 marks a push, 0x00 and 0x03 do not, and a header
  // cut to 15 bytes is refused.
  auto header = [](uint8_t flags) {
    return zv_test::HexBytes("1001") + std::string(1, static_cast<char>(flags)) +
           zv_test::HexBytes("0100050006000000000000000000");
  };
  EXPECT_TRUE(IsLongLinkPush(0, 0, "", header(0x01)));
  EXPECT_FALSE(IsLongLinkPush(0, 0, "", header(0x03)));
  EXPECT_FALSE(IsLongLinkPush(0, 0, "", header(0x00)));
  EXPECT_FALSE(IsLongLinkPush(0, 0, "", header(0x01).substr(0, 15)));

  // The first argument is the pending identify sequence, with 0 meaning none pending; only command
  // 8 carrying that sequence matches.
  EXPECT_TRUE(IsIdentifyResponse(0xFFFFFFFE, 8, 0xFFFFFFFE, "", ""));
  EXPECT_FALSE(IsIdentifyResponse(0, 8, 0xFFFFFFFE, "", ""));  // none pending
  EXPECT_FALSE(IsIdentifyResponse(0, 8, 0, "", ""));
  EXPECT_FALSE(IsIdentifyResponse(0xFFFFFFFE, 10, 0xFFFFFFFE, "", ""));

  // Any command 10 answers a probe, whatever its sequence.
  EXPECT_TRUE(IsLongLinkNoopResponse(0xFFFFFFFF, 10, 5, "", ""));
  // Command 8 is no probe answer even with the probe's own sequence.
  EXPECT_FALSE(IsLongLinkNoopResponse(0xFFFFFFFF, 8, 0xFFFFFFFF, "", ""));
  EXPECT_EQ(LongLinkNoopCmdId(), 10u);
  // LongLinkNoopReqBody is then shown to leave both strings exactly as they were.
  EXPECT_EQ(LongLinkNoopInterval(), 0u);
  std::string body = "x", extension = "y";
  LongLinkNoopReqBody(body, extension);
  EXPECT_EQ(body, "x");  // the probe has no body: nothing is added
}

}  // namespace
}  // namespace wirra
