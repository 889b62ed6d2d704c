// Code-page conversions: GBK and UTF-8 both ways, invalid input, unknown pages.
#include "platform/codepage/codepage.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace {

// With ZV_CODEPAGE_HELPER set, this program prints the ANSI charset it sees
// and exits before main.
const int kHelper = [] {
  if (std::getenv("ZV_CODEPAGE_HELPER") == nullptr) return 0;
  std::string cs = platform::AnsiCharset() + "\n";
  if (write(1, cs.data(), cs.size()) < 0) _exit(2);
  _exit(0);
}();

// Runs this program as the helper under the locale variable LC_ALL=value.
std::string AnsiCharsetUnder(const std::string& lc_all) {
  int out[2];
  if (pipe(out) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    setenv("ZV_CODEPAGE_HELPER", "1", 1);
    setenv("LC_ALL", lc_all.c_str(), 1);
    alarm(60);
    execl("/proc/self/exe", "helper", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

using platform::ConvertCodePage;
using platform::MultiByteToUtf16;
using platform::Utf16ToMultiByte;

const std::string kGbkGrade1 = "\xD2\xBB\xC4\xEA\xBC\xB6";  // 一年级
const std::string kUtf8Grade1 = "\xE4\xB8\x80\xE5\xB9\xB4\xE7\xBA\xA7";
const std::u16string kWideGrade1 = u"\u4E00\u5E74\u7EA7";

struct DecodeRow {
  unsigned code_page;
  std::string input;
  std::u16string expected;
};

TEST(CodePage, DecodesToUtf16) {
  const DecodeRow rows[] = {{936, kGbkGrade1, kWideGrade1},
                    {65001, kUtf8Grade1, kWideGrade1},
                    {936, "abc", u"abc"},
                    {65001, "", u""},
                    // An invalid UTF-8 byte between good text.
                    {65001, "a\xFF" "b", u"a\uFFFDb"},
                    // A sequence cut at the end.
                    {65001, "a\xE4\xB8", u"a\uFFFD"},
                    // Encoded surrogate: invalid in UTF-8.
                    {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    // GBK lead byte at the end with no trail byte.
                    {936, "\xD2\xBB\xC4", u"\u4E00\uFFFD"},
                    // GBK 0x80 and 0xFF are not characters.
                    {936, "x\xFFy", u"x\uFFFDy"},
                    // Embedded zero bytes are text like any other.
                    {65001, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
                    // Non-BMP character becomes a surrogate pair.
                    {65001, "\xF0\x9F\x98\x80", u"\U0001F600"}};
  for (const DecodeRow& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.input));
    EXPECT_EQ(MultiByteToUtf16(row.code_page, row.input), row.expected);
  }
}

struct EncodeRow {
  unsigned code_page;
  std::u16string input;
  std::string expected;
};

TEST(CodePage, EncodesFromUtf16) {
  const EncodeRow rows[] = {{936, kWideGrade1, kGbkGrade1},
                    {65001, kWideGrade1, kUtf8Grade1},
                    // Characters GBK lacks become '?', one per character.
                    {936, u"a\U0001F600b", "a?b"},
                    {936, u"\u0E01", "?"},
                    // A lone surrogate cannot be encoded anywhere.
                    {65001, std::u16string(u"x") + char16_t(0xD800) + u"y", "x?y"},
                    {936, std::u16string(1, char16_t(0xDC00)), "?"},
                    {936, u"", ""}};
  for (const EncodeRow& row : rows) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(Utf16ToMultiByte(row.code_page, row.input), row.expected);
  }
}

TEST(CodePage, ConvertsBetweenMultiBytePages) {
  EXPECT_EQ(ConvertCodePage(936, 65001, kGbkGrade1), kUtf8Grade1);
  EXPECT_EQ(ConvertCodePage(65001, 936, kUtf8Grade1), kGbkGrade1);
  // Invalid UTF-8 decodes to U+FFFD, which GBK lacks: '?'.
  EXPECT_EQ(ConvertCodePage(65001, 936, "a\x80" "b"), "a?b");
  // Invalid GBK read as UTF-8 output keeps U+FFFD.
  EXPECT_EQ(ConvertCodePage(936, 65001, "\xFF"), "\xEF\xBF\xBD");
}

TEST(CodePage, UnknownPageGivesEmpty) {
  EXPECT_FALSE(platform::CharsetOfCodePage(12345).has_value());
  EXPECT_EQ(MultiByteToUtf16(12345, "abc"), u"");
  EXPECT_EQ(Utf16ToMultiByte(12345, u"abc"), "");
  EXPECT_EQ(ConvertCodePage(12345, 65001, "abc"), "");
}

TEST(CodePage, KnownPagesNameIconvCharsets) {
  EXPECT_EQ(platform::CharsetOfCodePage(936), "GBK");
  EXPECT_EQ(platform::CharsetOfCodePage(65001), "UTF-8");
  EXPECT_EQ(platform::CharsetOfCodePage(0), platform::AnsiCharset());
  // Every listed page must really open in iconv: a round trip of ASCII works.
  for (unsigned cp : {0u, 936u, 65001u, 54936u, 950u, 20127u, 28591u, 1252u}) {
    EXPECT_EQ(ConvertCodePage(cp, cp, "Tovira 1.0"), "Tovira 1.0") << cp;
  }
}

TEST(CodePage, LongTextSurvivesBufferGrowth) {
  std::string gbk;
  std::string utf8;
  for (int i = 0; i < 5000; ++i) {
    gbk += kGbkGrade1;
    utf8 += kUtf8Grade1;
  }
  EXPECT_EQ(ConvertCodePage(936, 65001, gbk), utf8);
  EXPECT_EQ(ConvertCodePage(65001, 936, utf8), gbk);
}

TEST(CodePage, AnsiPageComesFromTheLocaleEnvironment) {
  EXPECT_EQ(AnsiCharsetUnder("C.UTF-8"), "UTF-8");
  // The C/POSIX locale's ASCII counts as UTF-8, as does a locale that is
  // not installed here.
  EXPECT_EQ(AnsiCharsetUnder("C"), "UTF-8");
  EXPECT_EQ(AnsiCharsetUnder("POSIX"), "UTF-8");
  EXPECT_EQ(AnsiCharsetUnder("xx_YY.NOPE"), "UTF-8");
  // Reading it leaves the process's global locale alone.
  platform::AnsiCharset();
  EXPECT_STREQ(setlocale(LC_CTYPE, nullptr), "C");
}

TEST(CodePage, AnsiPageFollowsLocale) {
  // The test runs without a GBK locale; the C locale counts as UTF-8, so
  // ANSI and UTF-8 texts are the same bytes.
  const std::string& cs = platform::AnsiCharset();
  EXPECT_FALSE(cs.empty());
  if (cs == "UTF-8") {
    EXPECT_EQ(platform::AnsiToUtf8(kUtf8Grade1), kUtf8Grade1);
    EXPECT_EQ(platform::Utf8ToAnsi(kUtf8Grade1), kUtf8Grade1);
  }
}

}  // namespace
