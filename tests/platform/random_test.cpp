// Random bytes and GUID texts: format, version bits, no repeats.
#include "platform/random/random.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>

namespace {

TEST(Random, FillsLargeBuffersWithVaryingBytes) {
  std::vector<unsigned char> a(1 << 20), b(1 << 20);  // past getrandom's short-read size
  ASSERT_TRUE(platform::RandomBytes(a.data(), a.size()));
  ASSERT_TRUE(platform::RandomBytes(b.data(), b.size()));
  EXPECT_NE(a, b);
  // Every byte value shows up in a megabyte of random data; the tail is
  // filled too (a short read left unhandled would leave zeros).
  std::set<unsigned char> values(a.end() - 65536, a.end());
  EXPECT_EQ(values.size(), 256u);
  EXPECT_TRUE(platform::RandomBytes(nullptr, 0));
}

TEST(Random, GuidTextHasWindowsFormAndVersion4Bits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string text = platform::NewGuidString();
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text[0], '{');
    EXPECT_EQ(text[37], '}');
    for (int dash : {9, 14, 19, 24}) EXPECT_EQ(text[dash], '-') << text;
    for (size_t j = 1; j < 37; ++j) {
      if (j == 9 || j == 14 || j == 19 || j == 24) continue;
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(text[j])) &&
                  !std::islower(static_cast<unsigned char>(text[j])))
          << text;
    }
    EXPECT_EQ(text[15], '4') << text;
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Random, FormatGuidLaysOutFields) {
  platform::Guid g;
  g.data1 = 0x0123ABCD;
  g.data2 = 0x00EF;
  g.data3 = 0x4A01;
  const std::uint8_t d4[8] = {0x80, 0x01, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x05};
  std::copy(d4, d4 + 8, g.data4);
  EXPECT_EQ(platform::FormatGuid(g), "{0123ABCD-00EF-4A01-8001-FEDCBA987605}");
}

}  // namespace
