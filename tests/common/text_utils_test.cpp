// Text helpers: validators, bounded copies, search and replace, id lists,
// tokenisers, numbers and code pages.
#include "common/text_utils.h"

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace common {
namespace {

// A heap buffer of exactly `size` bytes, so the sanitizer sees any write or
// read past it.
struct ExactBuffer {
  explicit ExactBuffer(size_t n) : size(n), data(new char[n == 0 ? 1 : n]) {
    memset(data.get(), '#', n == 0 ? 1 : n);
  }
  char* get() { return data.get(); }
  size_t size;
  std::unique_ptr<char[]> data;
};

// An unterminated copy of text on the heap (exactly its bytes, no zero).
std::unique_ptr<char[]> Unterminated(const std::string& text) {
  std::unique_ptr<char[]> p(new char[text.size()]);
  memcpy(p.get(), text.data(), text.size());
  return p;
}

// ---- Validators ----

struct BoolRow {
  const char* text;
  bool expected;
};

TEST(Validators, IsAllDigits) {
  const std::string forty(40, '7');
  const std::string forty_one(41, '7');
  const BoolRow rows[] = {{"0", true},   {"0123", true},          {"", false},
                          {"12a", false}, {forty.c_str(), true},  {forty_one.c_str(), false},
                          {" 1", false},  {"-1", false}};
  for (const auto& row : rows) EXPECT_EQ(IsAllDigits(row.text), row.expected) << row.text;
  EXPECT_FALSE(IsAllDigits(nullptr));
}

TEST(Validators, IsMobileNumber) {
  const BoolRow rows[] = {
      {"13800138000", true},   {"8613800138000", true}, {"1380013800", false},
      {"138001380001", false}, {"23800138000", false},  {"8623800138000", false},
      {"1380013800a", false},  {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(IsMobileNumber(row.text), row.expected) << row.text;
  EXPECT_FALSE(IsMobileNumber(nullptr));
  // A given length is honoured without reading past it.
  auto raw = Unterminated("13800138000");
  EXPECT_TRUE(IsMobileNumber(raw.get(), 11));
}

TEST(Validators, IsEmailAddress) {
  const BoolRow rows[] = {
      {"a@b.c", true},  {"x@.c", true},      {"first.last@mail.example.com", true},
      {"@b.c", false},  {"a@b", false},      {"a@b.", false},
      {"a.b@c", false}, {"a@b@c.d", false},  {"a b@c.d", false},
      {"", false},      {"a_b-c@d.e", true},
  };
  for (const auto& row : rows) EXPECT_EQ(IsEmailAddress(row.text), row.expected) << row.text;
  EXPECT_FALSE(IsEmailAddress(nullptr));
}

TEST(Validators, NameTexts) {
  EXPECT_TRUE(IsNameCharsOnly("ab-C_9"));
  EXPECT_FALSE(IsNameCharsOnly("a.b"));
  EXPECT_FALSE(IsNameCharsOnly(""));
  EXPECT_FALSE(IsNameCharsOnly(nullptr));
  EXPECT_TRUE(IsNameText("a.{b}", 0, false));
  EXPECT_FALSE(IsNameText("a b", 0, true));
  EXPECT_TRUE(IsNameText("abc", 3, false));
  EXPECT_FALSE(IsNameText("abcd", 3, true));
  EXPECT_TRUE(IsNameText(nullptr, 0, true));
  EXPECT_FALSE(IsNameText("", 0, false));
  EXPECT_EQ(ToLowerChar('Q'), 'q');
  EXPECT_EQ(ToLowerChar('\xC4'), '\xC4');
}

TEST(Validators, ResidentIdNumber) {
  struct Row {
    const char* text;
    int expected;
  } rows[] = {
      {"11010519491231002X", 0},   // valid, check character X
      {"11010519491231002x", -5},  // lower-case x never equals the table's X
      {"110105194912310021", -5},
      {"1101051949123100", -1},
      {"1101051949A231002X", -2},
      {"10010519491231002X", -3},
      {"440524188001010014", 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CheckResidentIdNumber(row.text), row.expected) << row.text;
  }
  EXPECT_TRUE(IsResidentIdNumber("11010519491231002X"));
  EXPECT_TRUE(IsProvinceCode("91"));
  EXPECT_FALSE(IsProvinceCode("10"));
  EXPECT_FALSE(IsProvinceCode("1"));
}

TEST(Validators, ClassifyAccountString) {
  struct Row {
    const char* text;
    int expected;
  } rows[] = {
      {"abcde", kAccountName},
      {"abcd", kAccountInvalid},
      {"13800138000", kAccountMobile},
      {"8613800138000", kAccountMobile},
      {"11010519491231002X", kAccountResidentId},
      {"a@b.cn", kAccountEmail},
      {"1234567890123", kAccountInvalid},
      {"123456789012", kAccountNumericId},
      {"12345", kAccountNumericId},
      {"abcdefghijklmnopqr", kAccountInvalid},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ClassifyAccountString(row.text), row.expected) << row.text;
  }
  EXPECT_EQ(ClassifyAccountString(nullptr), kAccountInvalid);
}

// ---- Random and GUID texts ----

TEST(RandomTexts, AlnumFromKernelSourceDiffersBetweenCalls) {
  // Two calls in the same second must differ: the characters come from the
  // kernel, not from a generator seeded with the clock.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    ExactBuffer buffer(33);
    ASSERT_EQ(MakeRandomAlnum(buffer.get(), 32), buffer.get());
    ASSERT_EQ(strlen(buffer.get()), 32u);
    for (const char* p = buffer.get(); *p; ++p) ASSERT_TRUE(IsNameChar(*p) && *p != '-' && *p != '_');
    seen.insert(buffer.get());
  }
  EXPECT_EQ(seen.size(), 50u);
  ExactBuffer one(1);
  EXPECT_STREQ(MakeRandomAlnum(one.get(), 0), "");
  EXPECT_EQ(MakeRandomAlnum(nullptr, 4), nullptr);
}

TEST(RandomTexts, AlnumUsesWholeAlphabet) {
  ExactBuffer buffer(4001);
  MakeRandomAlnum(buffer.get(), 4000);
  std::set<char> chars(buffer.get(), buffer.get() + 4000);
  EXPECT_EQ(chars.size(), 62u);
}

// Makes getrandom(2) fail with EIO in this process from now on.
bool BreakRandomSource() {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EIO & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Callers take n characters: a failed random source gives them none and a
// null result, never a shorter text.
TEST(RandomTexts, AlnumFailsWholeWhenTheRandomSourceFails) {
  EXPECT_EXIT(
      {
        if (!BreakRandomSource()) std::exit(2);
        char buffer[17];
        memset(buffer, 'x', sizeof buffer);
        const bool failed = MakeRandomAlnum(buffer, 16) == nullptr;
        bool zeroed = true;
        for (char c : buffer) zeroed = zeroed && c == '\0';
        std::exit(failed && zeroed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST(RandomTexts, GuidString) {
  ExactBuffer buffer(39);
  MakeGuidString(buffer.get(), 38);
  std::string guid = buffer.get();
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  for (size_t dash : {9u, 14u, 19u, 24u}) EXPECT_EQ(guid[dash], '-');
  for (char c : guid) EXPECT_TRUE(strchr("{}-0123456789ABCDEF", c)) << guid;
  ExactBuffer small(11);
  MakeGuidString(small.get(), 10);
  EXPECT_EQ(strlen(small.get()), 10u);
}

// ---- Copy, pad, trim ----

TEST(BoundedCopy, CutsToSizeAndTerminates) {
  const std::string source = "abcdefghij";
  for (size_t size = 1; size <= 14; ++size) {
    for (size_t length : {size_t{0}, size_t{3}, size_t{10}, size_t{50}}) {
      ExactBuffer dest(size);
      ASSERT_EQ(CopyStringBounded(dest.get(), source.c_str(), size, length), dest.get());
      size_t want = std::min({length == 0 ? source.size() : length, source.size(), size - 1});
      EXPECT_EQ(std::string(dest.get()), source.substr(0, want)) << size << "/" << length;
    }
  }
  ExactBuffer dest(4);
  EXPECT_EQ(CopyStringBounded(nullptr, "x", 4), nullptr);
  EXPECT_EQ(CopyStringBounded(dest.get(), "x", 0), nullptr);
  EXPECT_EQ(dest.get()[0], '#');  // size 0 writes nothing
  EXPECT_STREQ(CopyStringBounded(dest.get(), nullptr, 4), "");
}

TEST(BoundedCopy, UnterminatedSourceStaysInBounds) {
  auto raw = Unterminated("0123456789");
  for (size_t size = 1; size <= 11; ++size) {
    ExactBuffer dest(size);
    CopyStringBounded(dest.get(), raw.get(), size);
    EXPECT_EQ(std::string(dest.get()), std::string("0123456789").substr(0, size - 1));
    ExactBuffer dest2(size);
    ReplaceCharToBuffer("0123456789", '1', 'x', dest2.get(), size);
    EXPECT_EQ(strlen(dest2.get()), size - 1);
  }
}

TEST(BoundedCopy, Append) {
  ExactBuffer text(8);
  strcpy(text.get(), "abc");
  AppendStringBounded(text.get(), 0, "defghijk", 0, 8);
  EXPECT_STREQ(text.get(), "abcdefg");
  AppendStringBounded(text.get(), 0, "zz", 0, 8);
  EXPECT_STREQ(text.get(), "abcdefg");
  strcpy(text.get(), "ab");
  AppendStringBounded(text.get(), 2, "cdef", 2, 8);
  EXPECT_STREQ(text.get(), "abcd");
  EXPECT_STREQ(AppendStringBounded(text.get(), 0, nullptr, 0, 8), "abcd");
  EXPECT_EQ(AppendStringBounded(nullptr, 0, "x", 0, 8), nullptr);
  // A text that fills its buffer without a terminator is cut, never overrun.
  ExactBuffer full(4);
  memcpy(full.get(), "wxyz", 4);
  AppendStringBounded(full.get(), 0, "q", 0, 4);
  EXPECT_STREQ(full.get(), "wxy");
}

TEST(Pad, Table) {
  struct Row {
    const char* source;
    char fill;
    size_t width;
    bool right;
    size_t size;
    const char* expected;
  } rows[] = {
      {"42", '0', 5, true, 16, "00042"},  {"42", '0', 5, false, 16, "42000"},
      {"123456", '0', 5, true, 16, "123456"}, {"42", '*', 10, true, 6, "***42"},
      {"", '-', 3, false, 4, "---"},     {"abcdef", '-', 3, false, 4, "abc"},
  };
  for (const auto& row : rows) {
    ExactBuffer dest(row.size);
    PadString(dest.get(), row.size, row.source, row.fill, row.width, row.right);
    EXPECT_STREQ(dest.get(), row.expected) << row.source << " " << row.width;
  }
  EXPECT_EQ(PadString(nullptr, 4, "a", ' ', 2, false), nullptr);
}

TEST(OwnedString, SetAndRefuse) {
  char* owned = nullptr;
  EXPECT_TRUE(SetOwnedString(&owned, nullptr));
  EXPECT_TRUE(SetOwnedString(&owned, "first"));
  EXPECT_STREQ(owned, "first");
  EXPECT_TRUE(SetOwnedString(&owned, owned));  // its own text
  EXPECT_STREQ(owned, "first");
  std::string huge(65537, 'a');
  EXPECT_FALSE(SetOwnedString(&owned, huge.c_str()));
  EXPECT_STREQ(owned, "first");
  huge.pop_back();
  EXPECT_TRUE(SetOwnedString(&owned, huge.c_str()));
  EXPECT_EQ(strlen(owned), 65536u);
  EXPECT_TRUE(SetOwnedString(&owned, nullptr));
  EXPECT_EQ(owned, nullptr);
}

TEST(Trim, TableAndCase) {
  struct Row {
    const char* in;
    const char* out;
  } rows[] = {{"   ", " "}, {" a ", "a"}, {"a b", "a b"}, {"", ""}, {"\ta ", "\ta"}};
  for (const auto& row : rows) {
    std::string buffer = row.in;
    EXPECT_STREQ(TrimSpaces(buffer.data()), row.out) << "[" << row.in << "]";
  }
  EXPECT_EQ(TrimSpaces(nullptr), nullptr);
  char text[] = "aZ\xC3\xA9";
  EXPECT_STREQ(ToUpperAscii(text), "AZ\xC3\xA9");
  EXPECT_STREQ(ToLowerAscii(text), "az\xC3\xA9");
  ExactBuffer dest(4);
  EXPECT_STREQ(CopyLowerAscii("ABCDE", dest.get(), 4), "abc");
}

TEST(Trim, CopyFirstWord) {
  struct Row {
    const char* in;
    bool lower;
    size_t size;
    const char* out;
  } rows[] = {
      {"  Hello World", false, 32, "Hello"}, {"  Hello World", true, 32, "hello"},
      {"#tag rest", false, 32, "#tag"},      {"a-b_c.d", false, 32, "a-b_c"},
      {"\xE4\xB8\x80x y", false, 32, "\xE4\xB8\x80x"}, {"abcdef", false, 4, "abc"},
      {"   ", false, 8, ""},
  };
  for (const auto& row : rows) {
    ExactBuffer dest(row.size);
    EXPECT_STREQ(CopyFirstWord(row.in, dest.get(), row.size, row.lower), row.out) << row.in;
  }
  ExactBuffer dest(4);
  EXPECT_EQ(CopyFirstWord(nullptr, dest.get(), 4, false), nullptr);
  EXPECT_EQ(CopyFirstWord("a", dest.get(), 0, false), nullptr);
}

// ---- Search and replace ----

TEST(Search, Characters) {
  size_t pos = 99;
  EXPECT_TRUE(FindCharFrom("abcabc", 'b', &pos, 2));
  EXPECT_EQ(pos, 4u);
  EXPECT_FALSE(FindCharFrom("abc", 'b', &pos, 2));
  EXPECT_FALSE(FindCharFrom("abc", 'a', &pos, 10));  // start past the end
  EXPECT_TRUE(FindLastChar("a/b/c", '/', &pos, 0));
  EXPECT_EQ(pos, 3u);
  EXPECT_TRUE(FindLastChar("a/b/c", '/', &pos, 3));
  EXPECT_EQ(pos, 1u);
  EXPECT_FALSE(FindLastChar("abc", '/', &pos, 0));
  auto raw = Unterminated("x/yz");
  EXPECT_TRUE(FindLastChar(raw.get(), '/', &pos, 4));
  EXPECT_EQ(pos, 1u);
}

TEST(Search, FindNoCase) {
  const char* text = "Content-Length: 5";
  EXPECT_EQ(FindNoCase(text, "content-length"), text);
  EXPECT_EQ(FindNoCase(text, "LENGTH"), text + 8);
  EXPECT_EQ(FindNoCase(text, ""), text);
  EXPECT_EQ(FindNoCase(text, "lengthy"), nullptr);
  EXPECT_EQ(FindNoCase(nullptr, "a"), nullptr);
}

TEST(Replace, CharInPlaceAndToBuffer) {
  char text[] = "a\\b\\c";
  EXPECT_STREQ(ReplaceCharInPlace(text, '\\', '/'), "a/b/c");
  EXPECT_EQ(ReplaceCharInPlace(nullptr, 'a', 'b'), nullptr);
  ExactBuffer dest(4);
  EXPECT_STREQ(ReplaceCharToBuffer("a.b.c", '.', '_', dest.get(), 4), "a_b");
  EXPECT_EQ(ReplaceCharToBuffer("a", '.', '_', dest.get(), 0), nullptr);
}

TEST(Replace, AllToBufferTable) {
  struct Row {
    const char* src;
    const char* pattern;
    const char* replacement;
    size_t size;
    const char* expected;
  } rows[] = {
      {"a-b-c", "-", "+", 32, "a+b+c"},
      {"a-b-c", "-", nullptr, 32, "abc"},
      {"aaaa", "aa", "b", 32, "bb"},
      {"x--y", "--", "<long>", 6, "x<lon"},
      {"abc", "", "z", 32, "abc"},
      {"abc", nullptr, "z", 3, "ab"},
      {"aXbXc", "X", "12345", 5, "a123"},
  };
  for (const auto& row : rows) {
    ExactBuffer dest(row.size);
    EXPECT_STREQ(ReplaceAllToBuffer(row.src, row.pattern, row.replacement, dest.get(), row.size),
                 row.expected)
        << row.src;
  }
  char same[] = "abc";
  EXPECT_EQ(ReplaceAllToBuffer(same, "a", "b", same, 4), nullptr);
  ExactBuffer dest(4);
  EXPECT_EQ(ReplaceAllToBuffer(nullptr, "a", "b", dest.get(), 4), nullptr);
}

TEST(Replace, InString) {
  struct Row {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* once;
    const char* rescan;
  } rows[] = {
      {"a%%b", "%%", "%", "a%b", "a%b"},
      {"aaab", "ab", "b", "aab", "b"},
      {"x", "", "y", "x", "x"},
      {"[id]/[id]", "[id]", "5", "5/5", "5/5"},
      {"aa", "a", "aa", "aaaa", "aaaa"},  // replacement holding the pattern ends
      {"a.b", ".", nullptr, "ab", "ab"},
  };
  for (const auto& row : rows) {
    std::string once = row.text;
    ReplaceAllInString(once, row.pattern, row.replacement);
    EXPECT_EQ(once, row.once) << row.text;
    std::string rescan = row.text;
    ReplaceAllInStringRescan(rescan, row.pattern, row.replacement);
    EXPECT_EQ(rescan, row.rescan) << row.text;
  }
}

// ---- Id lists ----

TEST(IdLists, Contains) {
  EXPECT_TRUE(IdListContains("12,1", "1"));
  EXPECT_FALSE(IdListContains("12", "1"));
  EXPECT_TRUE(IdListContains("12,345,6", "345"));
  EXPECT_FALSE(IdListContains("12,345,6", "34"));
  EXPECT_FALSE(IdListContains("", "1"));
  EXPECT_TRUE(IdListContainsInt("7,8", 8));
}

TEST(IdLists, Add) {
  std::string list;
  AddIdsToList(list, "1,2,x,2,,3");
  EXPECT_EQ(list, "1,2,3");
  AddIdToList(list, 2);
  AddIdToList(list, 40);
  EXPECT_EQ(list, "1,2,3,40");
  std::string comma = ",";
  AddIdToList(comma, 5);
  EXPECT_EQ(comma, ",5");
  std::string longer;
  AddIdsToList(longer, (std::string(60, '9') + ",4").c_str());
  EXPECT_EQ(longer, std::string(39, '9') + ",4");  // items are cut to 39 bytes
}

TEST(IdLists, Parse) {
  int64_t ids[3] = {};
  EXPECT_EQ(ParseIdList("10,x,20,30,40", ids, sizeof(ids)), 3);
  EXPECT_EQ(ids[0], 10);
  EXPECT_EQ(ids[2], 30);
  int small[2] = {};
  EXPECT_EQ(ParseIdList32("5,,6,7", small, sizeof(small)), 2);
  EXPECT_EQ(small[1], 6);
  EXPECT_EQ(ParseIdList(nullptr, ids, sizeof(ids)), 0);
  EXPECT_EQ(ParseIdList("1", ids, 7), 0);  // fewer bytes than one slot
  int64_t big[1] = {};
  EXPECT_EQ(ParseIdList("9223372036854775807", big, sizeof(big)), 1);
  EXPECT_EQ(big[0], INT64_MAX);
  int clamp[1] = {};
  EXPECT_EQ(ParseIdList32("99999999999", clamp, sizeof(clamp)), 1);
  EXPECT_EQ(clamp[0], INT32_MAX);
  // Only the first 30 bytes of an item are seen: 30 zeros, then "7" dropped.
  EXPECT_EQ(ParseIdList((std::string(30, '0') + "7,8").c_str(), big, sizeof(big)), 1);
  EXPECT_EQ(big[0], 0);
  EXPECT_EQ(ParseIdList32((std::string(30, '0') + "x,8").c_str(), clamp, sizeof(clamp)), 1);
  EXPECT_EQ(clamp[0], 0);
}

// ---- Tokenisers ----

TEST(Tokens, NextTokenWalk) {
  struct Row {
    const char* text;
    const char* separator;
    std::vector<std::string> tokens;
  } rows[] = {
      {"a,b,,c", ",", {"a", "b", "", "c"}},
      {"a,b,", ",", {"a", "b"}},
      {"a::b", "::", {"a", "b"}},
      {"", ",", {}},
      {"abc", ",", {"abc"}},
      {"a,b", "", {"a,b"}},  // an empty separator never matches: no endless walk
      {"a,b", nullptr, {"a,b"}},
  };
  for (const auto& row : rows) {
    std::vector<std::string> got;
    const char* cursor = row.text;
    std::string token;
    while (NextTokenString(&cursor, row.separator, token)) {
      got.push_back(token);
      ASSERT_LT(got.size(), 10u);
    }
    EXPECT_EQ(got, row.tokens) << row.text;
    EXPECT_TRUE(token.empty());
  }
}

TEST(Tokens, NextTokenBounded) {
  const char* cursor = "abcdef;gh";
  ExactBuffer dest(4);
  EXPECT_TRUE(NextToken(&cursor, ";", dest.get(), 4));
  EXPECT_STREQ(dest.get(), "abc");
  EXPECT_TRUE(NextToken(&cursor, ";", dest.get(), 4));
  EXPECT_STREQ(dest.get(), "gh");
  EXPECT_FALSE(NextToken(&cursor, ";", dest.get(), 4));
  EXPECT_STREQ(dest.get(), "");
  const char* null_cursor = nullptr;
  EXPECT_FALSE(NextToken(&null_cursor, ";", dest.get(), 4));
  EXPECT_FALSE(NextToken(nullptr, ";", dest.get(), 4));
}

TEST(Tokens, NthField) {
  struct Row {
    const char* text;
    int n;
    bool found;
    const char* field;
  } rows[] = {
      {"a,b,,c", 0, true, "a"}, {"a,b,,c", 2, true, ""}, {"a,b,,c", 3, true, "c"},
      {"a,b,,c", 4, false, ""}, {"a,", 1, true, ""},     {"", 0, false, ""},
      {"abc", 0, true, "abc"},  {"a,b", -1, false, ""},
  };
  for (const auto& row : rows) {
    ExactBuffer dest(8);
    EXPECT_EQ(GetNthField(row.text, ',', row.n, dest.get(), 8), row.found) << row.text;
    EXPECT_STREQ(dest.get(), row.field) << row.text << " " << row.n;
    std::string out = "junk";
    EXPECT_EQ(GetNthFieldString(row.text, ',', row.n, out), row.found);
    EXPECT_EQ(out, row.field);
  }
  ptrdiff_t first = 0, last = 0;
  ASSERT_TRUE(NthFieldRange("a,b,,c", ',', 2, 0, &first, &last));
  EXPECT_EQ(first, 4);
  EXPECT_EQ(last, 3);
  auto raw = Unterminated("1.2.3");
  ExactBuffer dest(8);
  EXPECT_TRUE(GetNthField(raw.get(), '.', 2, dest.get(), 8, 5));
  EXPECT_STREQ(dest.get(), "3");
  EXPECT_FALSE(GetNthField(raw.get(), '.', 3, dest.get(), 8, 5));
}

TEST(Tokens, Lines) {
  const char* cursor = "one\r\ntwo\n\n\nthree\n\rfour";
  std::vector<std::string> lines;
  std::string line;
  while (NextLineString(&cursor, line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
  const char* c2 = "abcdef\nx";
  ExactBuffer dest(3);
  EXPECT_TRUE(NextLine(&c2, dest.get(), 3));
  EXPECT_STREQ(dest.get(), "ab");
  EXPECT_STREQ(c2, "x");
}

TEST(Tokens, KeyValue) {
  struct Row {
    const char* text;
    const char* key;
    bool found;
    const char* value;
  } rows[] = {
      {"port = 80", "port", true, "80"},
      {"key key=z", "key", true, "z"},
      {"name=\"a b\"", "name", true, "a b"},
      {"name='a b", "name", true, "a b"},
      {"k: v w", "k", true, "v"},
      {"k=", "k", true, ""},
      {"k", "k", false, ""},
      {"x=1", "k", false, ""},
      {"k   ", "k", false, ""},
      {"x=1", "", false, ""},
  };
  for (const auto& row : rows) {
    ExactBuffer dest(16);
    EXPECT_EQ(GetKeyValue(row.text, row.key, dest.get(), 16), row.found) << row.text;
    EXPECT_STREQ(dest.get(), row.value) << row.text;
  }
  ptrdiff_t first = 0, last = 0;
  ASSERT_TRUE(KeyValueRange("key key=z", "key", &first, &last));
  EXPECT_EQ(first, 8);
  EXPECT_EQ(last, 8);
}

TEST(Tokens, ValueBetweenAndPattern) {
  struct Row {
    const char* text;
    const char* start;
    const char* end;
    bool found;
    const char* value;
  } rows[] = {
      {"<a>x</a>", "<a>", "</a>", true, "x"}, {"<a>x</a>", "", "</a>", true, "<a>x"},
      {"<a>x</a>", "<a>", nullptr, true, "x</a>"}, {"<a>x", "<a>", "</a>", false, ""},
      {"abc", "z", "", false, ""},            {"", "", "", false, ""},
  };
  for (const auto& row : rows) {
    std::string out = "junk";
    EXPECT_EQ(GetValueBetweenString(row.text, row.start, row.end, out), row.found);
    EXPECT_EQ(out, row.value) << row.text;
  }
  ExactBuffer dest(4);
  EXPECT_TRUE(GetPatternPart("host:8080", true, false, ":", dest.get(), 4));
  EXPECT_STREQ(dest.get(), "hos");
  std::string out;
  EXPECT_TRUE(GetPatternPartString("host:8080", false, false, ":", out));
  EXPECT_EQ(out, "8080");
  EXPECT_FALSE(GetPatternPartString("host", false, false, ":", out));
  EXPECT_TRUE(GetPatternPartString("host", false, true, ":", out));
  EXPECT_EQ(out, "host");
}

TEST(Tokens, SplitString) {
  using V = std::vector<std::string>;
  EXPECT_EQ(*SplitString("a,,b,", ",", false), (V{"a", "", "b", ""}));
  EXPECT_EQ(*SplitString("a,,b,", ",", true), (V{"a", "b"}));
  EXPECT_EQ(*SplitString("", ",", false), V{});
  EXPECT_EQ(*SplitString("a.b", "", false), V{"a.b"});
  EXPECT_FALSE(SplitString(nullptr, ",", false).has_value());
}

// ---- Numbers ----

TEST(Numbers, RoundUpAndPower) {
  EXPECT_EQ(RoundUpToMultiple(0, 8), 8u);
  EXPECT_EQ(RoundUpToMultiple(16, 8), 16u);
  EXPECT_EQ(RoundUpToMultiple(17, 8), 24u);
  EXPECT_EQ(IntPower(-2, 3), -8);
  EXPECT_EQ(IntPower(0, 0), 0);
  EXPECT_EQ(IntPower(5, 0), 1);
  EXPECT_EQ(IntPower(2, -1), 0);
  EXPECT_EQ(IntPower(2, 62), int64_t{1} << 62);
  EXPECT_EQ(IntPower(-3, 4), 81);
  EXPECT_EQ(IntPower(2, 64), 0);  // wraps
}

TEST(Numbers, ParseSizeText) {
  struct Row {
    const char* text;
    uint64_t value;
  } rows[] = {{"10k", 10240},     {"10KB", 10240},       {"3m", 3 * 0x100000ull},
              {"2G", 0x80000000ull}, {"512b", 512},        {"512", 512},
              {"x1k", 0},         {"kb", 0},             {"", 0},
              // Values that would wrap saturate instead.
              {"18446744073709551615", UINT64_MAX},      {"99999999999999999999g", UINT64_MAX},
              {"17179869184g", UINT64_MAX},              {"17179869183g", 17179869183ull << 30}};
  for (const auto& row : rows) EXPECT_EQ(ParseSizeText(row.text), row.value) << row.text;
  EXPECT_EQ(ParseSizeText(nullptr), 0u);
}

// ---- Code pages ----

TEST(CodePages, IsUtf8Text) {
  struct Row {
    std::string bytes;
    bool expected;
  } rows[] = {
      {"plain ascii", false}, {"", false},       {"\xC3\x28", false}, {"\xC3\xA9", true},
      {"a\xE4\xB8", false},   {"\xFF", false},   {"\x80", false},     {"\xE4\xB8\x80", true},
      {"\xD2\xBB\xC4\xEA", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsUtf8Text(row.bytes.c_str(), row.bytes.size()), row.expected);
  }
  EXPECT_FALSE(IsUtf8Text(nullptr));
}

TEST(CodePages, GbkBytes) {
  const std::string utf8 = "一年级";
  const std::string gbk = "\xD2\xBB\xC4\xEA\xBC\xB6";
  std::u16string wide;
  MultiByteToWideText(kUtf8CodePage, utf8, wide);
  EXPECT_EQ(wide, u"一年级");
  std::string out;
  WideToMultiByteText(kGbkCodePage, wide, out);
  EXPECT_EQ(out, gbk);
  MultiByteToWideText(kGbkCodePage, gbk, wide);
  EXPECT_EQ(wide, u"一年级");
  WideToMultiByteText(kUtf8CodePage, u"", out);
  EXPECT_EQ(out, "");
}

TEST(CodePages, EnsureUtf8AndAnsi) {
  // The locale's code page is UTF-8 here: ASCII passes through unchanged.
  EXPECT_EQ(EnsureUtf8("abc"), "abc");
  EXPECT_EQ(EnsureAnsi("abc"), "abc");
  EXPECT_EQ(AnsiToUtf8String("abc"), "abc");
  EXPECT_EQ(Utf8ToAnsiString("abc"), "abc");
}

}  // namespace
}  // namespace common
