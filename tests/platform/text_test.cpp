// The shared byte-text primitives: trims, case-blind comparison, clamped
// decimal parsing (checked against strtoll, which clamps the same way),
// bounded copies and the "true" words.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// Each row checks that only bytes of the given set come off either end: with kBlank a tab stops
// the trim, so "  a b \t " keeps "a b \t" and "\ta\t" is unchanged.
TEST(Text, TrimRemovesOnlyTheBytesOfTheSet) {
  struct Row {
    std::string_view in, set, out;
  };
  const Row rows[] = {
      {"  a b  ", platform::kBlank, "a b"},
      {"\ta\t", platform::kBlank, "\ta\t"},
      {"  a b \t ", platform::kBlank, "a b \t"},
      {" \ta\t ", platform::kBlankOrTab, "a"},
      {"\r\n a \r\n", platform::kWhiteSpace, "a"},
      {"   ", platform::kBlank, ""},
      {"", platform::kBlank, ""},
      {"a", platform::kBlank, "a"},
  };
  for (const Row& r : rows) EXPECT_EQ(platform::TrimView(r.in, r.set), r.out) << '"' << r.in << '"';
}

TEST(Text, CaseBlindComparisonFoldsAsciiLettersOnly) {
  EXPECT_TRUE(platform::EqualsNoCase("Version", "vERSION"));
  EXPECT_TRUE(platform::EqualsNoCase("", ""));
  EXPECT_FALSE(platform::EqualsNoCase("ab", "abc"));
  EXPECT_FALSE(platform::EqualsNoCase("@", "`"));            // 0x40 and 0x60 differ by the case bit
  EXPECT_FALSE(platform::EqualsNoCase("\xC3\xA9", "\xC3\x89"));  // é and É are not folded
  EXPECT_TRUE(platform::StartsWithNoCase("HTTPS://h", "https://"));
  EXPECT_FALSE(platform::StartsWithNoCase("http", "https://"));
}

// Leading blanks, one sign, and values beyond 64 bits are read as strtoll reads them, which clamps
// "9223372036854775808" to LLONG_MAX and "-9223372036854775809" to LLONG_MIN.
TEST(Text, LeadingNumberReadsAsStrtollDoes) {
  const char* texts[] = {"0", "42", "-42", "+7", "  \t\n12x", "x12", "", "-", "+-1", "12 34",
                         "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                         "-9223372036854775809", "99999999999999999999999", "-99999999999999999999999",
                         "000000000000000000000000000000123"};
  for (const char* t : texts) {
    EXPECT_EQ(platform::ParseLeadingInt64(t), std::strtoll(t, nullptr, 10)) << '"' << t << '"';
    const long long wide = std::strtoll(t, nullptr, 10);
    // ParseLeadingInt is expected to clamp that 64-bit result to int, so "9223372036854775807"
    // gives INT_MAX and "-42" stays -42.
    const long long narrow = wide > INT_MAX ? INT_MAX : wide < INT_MIN ? INT_MIN : wide;
    EXPECT_EQ(platform::ParseLeadingInt(t), narrow) << '"' << t << '"';
  }
  // Only the view is read: digits behind its end do not count.
  EXPECT_EQ(platform::ParseLeadingInt64(std::string_view("123456", 3)), 123);
}

TEST(Text, BoundedCopyCutsTerminatesAndStopsAtAZeroByte) {
  char field[6];
  std::memset(field, 'x', sizeof field);
  // The array's size, 6, is taken from its type, so at most 5 bytes are copied before the
  // terminator: "abcdefgh" becomes "abcde" and 5 is returned.
  EXPECT_EQ(platform::CopyBounded(field, "abcdefgh"), 5u);
  EXPECT_STREQ(field, "abcde");
  // The copy stops at the zero byte after "ab" and writes its terminator at field[2]; field[3]
  // still holds the 'd' left by the copy before.
  EXPECT_EQ(platform::CopyBounded(field, std::string_view("ab\0cd", 5)), 2u);
  EXPECT_STREQ(field, "ab");
  EXPECT_EQ(field[3], 'd');  // behind the terminator nothing is touched
  EXPECT_EQ(platform::CopyBounded(field, ""), 0u);
  EXPECT_STREQ(field, "");
  char one = 'x';
  // With room for zero bytes nothing is written; with room for one, only the terminator.
  EXPECT_EQ(platform::CopyBounded(&one, 0, "abc"), 0u);
  EXPECT_EQ(one, 'x');
  EXPECT_EQ(platform::CopyBounded(&one, 1, "abc"), 0u);
  EXPECT_EQ(one, '\0');
}

TEST(Text, FieldTextEndsAtTheTerminatorOrTheField) {
  const char full[4] = {'a', 'b', 'c', 'd'};
  // With no zero byte in the field, all 4 bytes count.
  EXPECT_EQ(platform::FieldText(full), "abcd");
  const char part[4] = {'a', '\0', 'c', 'd'};
  EXPECT_EQ(platform::FieldText(part), "a");
}

TEST(Text, LinesEndAtRunsOfLineEndsAndLongOnesContinue) {
  std::string_view text = "\r\nab\r\n\n\rcdefg\nh";
  std::string_view line;
  std::vector<std::string> lines;
  while (platform::TakeLine(text, line, 3)) lines.emplace_back(line);
  // Traced with a limit of 3: the leading "\r\n" gives an empty line, "ab" ends at the run
  // "\r\n\n\r", which counts as one line end, "cdefg" is cut into "cde" and "fg", and "h" needs no
  // line end.
  EXPECT_EQ(lines, (std::vector<std::string>{"", "ab", "cde", "fg", "h"}));
  // Once the text is used up, TakeLine returns false and leaves the line empty.
  EXPECT_TRUE(line.empty());
  std::string_view one = "x";
  ASSERT_TRUE(platform::TakeLine(one, line));
  EXPECT_EQ(line, "x");
  EXPECT_TRUE(one.empty());
}

TEST(Text, TrueWordsAreExactlyThree) {
  // Only these three exact spellings count; mixed case such as "True", and surrounding blanks or
  // line ends, are rejected.
  for (const char* yes : {"1", "true", "TRUE"}) EXPECT_TRUE(platform::IsTrueWord(yes)) << yes;
  for (const char* no : {"", "0", "True", "yes", " 1", "1 ", "true\n"}) EXPECT_FALSE(platform::IsTrueWord(no)) << no;
}

}  // namespace
