// Every function that writes into a bounded buffer, run over every small
// buffer size with oversized input, null input and (where a length or size
// bounds the source) unterminated input. Buffers are heap blocks of exactly
// the given size, so the sanitizer build reports any byte read or written
// past them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "common/time_utils.h"
#include "common/url_utils.h"

namespace common {
namespace {

using Writer = std::function<char*(char* dest, size_t size)>;

// One function under test, adapted to write into dest of the given size and return the function's
// pointer result, or dest for functions that return something else.
struct Row {
  const char* name;
  Writer write;
  // Every row below sets false, so each call must return dest itself.
  bool may_return_null;  // null is an accepted answer (refused input)
};

// All these sources are longer than the largest buffer tried (48 bytes), so every call must cut
// its output: kLongPath has 256 characters, kLongUrl 251 and kLongList 206.
const std::string kLong(300, 'A');
const std::string kLongPath = "/" + std::string(100, 'd') + "/" + std::string(150, 'f') + ".PNG";
const std::string kLongUrl = "http://" + std::string(120, 'h') + ":80/" + std::string(120, 'p');
// Split at ',', field 0 is "a", field 1 "b", field 2 the 200 'c's and field 3 "d"; no field 9
// exists.
const std::string kLongList = "a,b," + std::string(200, 'c') + ",d";

std::vector<Row> Rows() {
  // MakeRandomAlnum and MakeGuidString take a character count, so they get s - 1 to leave room for
  // the terminator. NextToken is called three times to reach the long third token, and the grow
  // row turns 300 'A's into 900 characters.
  return {
      {"CopyStringBounded", [](char* d, size_t s) { return CopyStringBounded(d, kLong.c_str(), s); }, false},
      {"CopyStringBounded/length", [](char* d, size_t s) { return CopyStringBounded(d, kLong.c_str(), s, 250); }, false},
      {"CopyStringBounded/null", [](char* d, size_t s) { return CopyStringBounded(d, nullptr, s); }, false},
      {"PadString/right", [](char* d, size_t s) { return PadString(d, s, "42", '0', 200, true); }, false},
      {"PadString/left", [](char* d, size_t s) { return PadString(d, s, "42", '0', 200, false); }, false},
      {"PadString/long", [](char* d, size_t s) { return PadString(d, s, kLong.c_str(), '0', 5, true); }, false},
      {"PadString/null", [](char* d, size_t s) { return PadString(d, s, nullptr, '0', 7, true); }, false},
      {"CopyLowerAscii", [](char* d, size_t s) { return CopyLowerAscii(kLong.c_str(), d, s); }, false},
      {"CopyFirstWord", [](char* d, size_t s) { return CopyFirstWord(kLong.c_str(), d, s, true); }, false},
      {"ReplaceCharToBuffer", [](char* d, size_t s) { return ReplaceCharToBuffer(kLong.c_str(), 'A', 'b', d, s); }, false},
      {"ReplaceAllToBuffer/grow", [](char* d, size_t s) { return ReplaceAllToBuffer(kLong.c_str(), "A", "xyz", d, s); }, false},
      {"ReplaceAllToBuffer/shrink", [](char* d, size_t s) { return ReplaceAllToBuffer(kLong.c_str(), "AA", nullptr, d, s); }, false},
      {"ReplaceAllToBuffer/nopattern", [](char* d, size_t s) { return ReplaceAllToBuffer(kLong.c_str(), "", "x", d, s); }, false},
      {"MakeRandomAlnum", [](char* d, size_t s) { return MakeRandomAlnum(d, s - 1); }, false},
      {"MakeGuidString", [](char* d, size_t s) { return MakeGuidString(d, s - 1); }, false},
      {"NextToken", [](char* d, size_t s) { const char* c = kLongList.c_str(); NextToken(&c, ",", d, s); NextToken(&c, ",", d, s); NextToken(&c, ",", d, s); return d; }, false},
      {"GetNthField", [](char* d, size_t s) { GetNthField(kLongList.c_str(), ',', 2, d, s); return d; }, false},
      {"GetNthField/missing", [](char* d, size_t s) { GetNthField(kLongList.c_str(), ',', 9, d, s); return d; }, false},
      {"NextLine", [](char* d, size_t s) { const char* c = kLong.c_str(); NextLine(&c, d, s); return d; }, false},
      {"GetKeyValue", [](char* d, size_t s) { std::string t = "k=" + kLong; GetKeyValue(t.c_str(), "k", d, s); return d; }, false},
      {"GetKeyValue/quoted", [](char* d, size_t s) { std::string t = "k=\"" + kLong; GetKeyValue(t.c_str(), "k", d, s); return d; }, false},
      {"GetValueBetween", [](char* d, size_t s) { std::string t = "<" + kLong + ">"; GetValueBetween(t.c_str(), "<", ">", d, s); return d; }, false},
      {"GetPatternPart", [](char* d, size_t s) { std::string t = kLong + ":" + kLong; GetPatternPart(t.c_str(), false, false, ":", d, s); return d; }, false},
      {"FormatNow", [](char* d, size_t s) { return FormatNow(d, s); }, false},
      {"FormatNowText", [](char* d, size_t s) { return FormatNowText(d, s); }, false},
      {"FormatTimeText", [](char* d, size_t s) { return FormatTimeText(1534905005, d, s); }, false},
      {"FormatTimeText/bad", [](char* d, size_t s) { return FormatTimeText(INT64_MAX, d, s); }, false},
      {"FormatYmdHms", [](char* d, size_t s) { return FormatYmdHms(20180822, 93015, d, s); }, false},
      {"FormatYmdHms/huge", [](char* d, size_t s) { return FormatYmdHms(-2147483647, 2147483647, d, s); }, false},
      {"GetFileNameFromUrl", [](char* d, size_t s) { return GetFileNameFromUrl(kLongUrl.c_str(), d, s); }, false},
      {"GetHostFromUrl", [](char* d, size_t s) { return GetHostFromUrl(kLongUrl.c_str(), d, s); }, false},
      {"UrlEncode", [](char* d, size_t s) { return UrlEncode(kLongPath.c_str(), d, s); }, false},
      {"UrlDecode", [](char* d, size_t s) { std::string t; for (int i = 0; i < 80; ++i) t += "%41+"; return UrlDecode(t.c_str(), d, s); }, false},
      {"GetFileNameFromPath", [](char* d, size_t s) { return GetFileNameFromPath(kLongPath.c_str(), d, s); }, false},
      {"GetFileNameFromPath/null", [](char* d, size_t s) { return GetFileNameFromPath(nullptr, d, s); }, false},
      {"GetFileExtensionLower", [](char* d, size_t s) { std::string t = "x." + kLong; return GetFileExtensionLower(t.c_str(), d, s); }, false},
      {"GetCurrentDir", [](char* d, size_t s) { return GetCurrentDir(d, s); }, false},
      {"GetExeDir", [](char* d, size_t s) { return GetExeDir(d, s); }, false},
      {"AppendPathSeparator/sized", [](char* d, size_t s) { CopyStringBounded(d, kLongPath.c_str(), s); return AppendPathSeparator(d, s); }, false},
      {"AppendStringBounded", [](char* d, size_t s) { CopyStringBounded(d, "ab", s); return AppendStringBounded(d, 0, kLong.c_str(), 0, s); }, false},
  };
}

// Each heap block is filled with '#', so strnlen below size proves a terminator was written inside
// the block. Size 1 leaves room only for the terminator, so the result must be empty.
TEST(BoundedBuffers, EverySizeStaysInsideAndTerminates) {
  for (const Row& row : Rows()) {
    for (size_t size = 1; size <= 48; ++size) {
      std::unique_ptr<char[]> dest(new char[size]);
      memset(dest.get(), '#', size);
      char* result = row.write(dest.get(), size);
      if (result == nullptr && row.may_return_null) continue;
      // The assertion ends the test at the first row that returns anything but dest.
      ASSERT_EQ(result, dest.get()) << row.name << " size " << size;
      EXPECT_LT(strnlen(dest.get(), size), size) << row.name << " size " << size;
    }
  }
}

// With size 0 the only writable memory is the one-byte guard, and even a lone terminator would
// show as a changed byte.
TEST(BoundedBuffers, SizeZeroWritesNothing) {
  char guard = '#';
  for (const Row& row : Rows()) {
    std::string name = row.name;
    // These rows pass s - 1, which for a size_t of 0 wraps to SIZE_MAX.
    if (name.rfind("MakeRandomAlnum", 0) == 0 || name.rfind("MakeGuidString", 0) == 0) {
      continue;  // these take a character count, not a size
    }
    if (name.rfind("AppendStringBounded", 0) == 0 || name.rfind("AppendPathSeparator", 0) == 0) {
      continue;  // they set up their text with a bounded copy first
    }
    row.write(&guard, 0);
    EXPECT_EQ(guard, '#') << row.name;
  }
}

// Functions that return a pointer must return null, and those that return bool must return false.
TEST(BoundedBuffers, NullDestinationsAreRefused) {
  EXPECT_EQ(CopyStringBounded(nullptr, "a", 8), nullptr);
  EXPECT_EQ(PadString(nullptr, 8, "a", ' ', 3, true), nullptr);
  EXPECT_EQ(CopyLowerAscii("a", nullptr, 8), nullptr);
  EXPECT_EQ(CopyFirstWord("a", nullptr, 8, false), nullptr);
  EXPECT_EQ(ReplaceCharToBuffer("a", 'a', 'b', nullptr, 8), nullptr);
  EXPECT_EQ(ReplaceAllToBuffer("a", "a", "b", nullptr, 8), nullptr);
  EXPECT_EQ(MakeRandomAlnum(nullptr, 8), nullptr);
  EXPECT_EQ(MakeGuidString(nullptr, 8), nullptr);
  EXPECT_FALSE(GetNthField("a", ',', 0, nullptr, 8));
  EXPECT_FALSE(GetKeyValue("k=v", "k", nullptr, 8));
  EXPECT_EQ(UrlEncode("a", nullptr, 8), nullptr);
  EXPECT_EQ(UrlDecode("a", nullptr, 8), nullptr);
  EXPECT_EQ(GetHostFromUrl("http://a", nullptr, 8), nullptr);
  EXPECT_EQ(GetFileNameFromUrl("a", nullptr, 8), nullptr);
  EXPECT_EQ(GetFileNameFromPath("a", nullptr, 8), nullptr);
  EXPECT_EQ(GetFileExtensionLower("a.b", nullptr, 8), nullptr);
  EXPECT_EQ(FormatNow(nullptr, 8), nullptr);
  EXPECT_EQ(GetCurrentDir(nullptr, 8), nullptr);
  EXPECT_EQ(GetExeDir(nullptr, 8), nullptr);
}

// Each source is a heap block with no terminator, given its length, so any read past the last
// digit is reported by the sanitizer.
TEST(BoundedBuffers, UnterminatedSourcesAreReadOnlyWithinTheirBounds) {
  const std::string digits = "13800138000";
  std::unique_ptr<char[]> raw(new char[digits.size()]);
  memcpy(raw.get(), digits.data(), digits.size());
  EXPECT_TRUE(IsMobileNumber(raw.get(), digits.size()));
  EXPECT_FALSE(IsUtf8Text(raw.get(), digits.size()));
  size_t pos = 0;
  EXPECT_TRUE(FindLastChar(raw.get(), '8', &pos, digits.size()));
  // The last '8' in "13800138000" is at index 7 (the digits 1,3,8,0,0,1,3,8 take indexes 0 to 7).
  EXPECT_EQ(pos, 7u);
  char field[8];
  // Split at '0', field 0 is "138" and field 1 lies between the '0's at indexes 3 and 4, so it is
  // empty.
  EXPECT_TRUE(GetNthField(raw.get(), '0', 1, field, sizeof(field), digits.size()));
  EXPECT_STREQ(field, "");
  // Sizes run to 12, one past the 11 digits; a copy into size bytes takes at most size - 1 source
  // bytes, so even size 12 needs no byte past the block.
  for (size_t size = 1; size <= digits.size() + 1; ++size) {
    std::unique_ptr<char[]> dest(new char[size]);
    CopyStringBounded(dest.get(), raw.get(), size);
    EXPECT_EQ(std::string(dest.get()), digits.substr(0, size - 1));
    CopyLowerAscii(raw.get(), dest.get(), size);
    ReplaceCharToBuffer(raw.get(), '1', '7', dest.get(), size);
    CopyFirstWord(raw.get(), dest.get(), size, false);
    // The width is size - 1, the longest text that fits with its terminator.
    PadString(dest.get(), size, raw.get(), ' ', size - 1, true);
  }
  const std::string id = "11010519491231002X";
  std::unique_ptr<char[]> raw_id(new char[id.size()]);
  memcpy(raw_id.get(), id.data(), id.size());
  // The 18-byte id is given, like the digits, without a terminator and with its length.
  EXPECT_EQ(CheckResidentIdNumber(raw_id.get(), id.size()), 0);
  // A text that fills its buffer without a terminator is cut to size - 1.
  std::unique_ptr<char[]> full(new char[6]);
  memcpy(full.get(), "abcdef", 6);
  AppendStringBounded(full.get(), 0, "x", 0, 6);
  EXPECT_STREQ(full.get(), "abcde");
}

}  // namespace
}  // namespace common
