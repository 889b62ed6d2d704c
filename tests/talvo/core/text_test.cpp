// String lists, the text toolkit and key=value lists.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/text_utils.h"

namespace talvo {
namespace {

// Casts each int to uint8_t, keeping only its low 8 bits, so expected wire bytes can mix small
// numbers and character literals in one list.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(uint8_t(v));
  return out;
}

// The expected layout is a two-byte length, high byte first, then the text's bytes with no
// terminator. A null entry is written like an empty text, so {"ab", null, ""} takes 4 + 2 + 2 = 8
// bytes.
TEST(StringList, WritesLengthPrefixedTextsAndSizesThem) {
  const char* texts[] = {"ab", nullptr, ""};
  uint8_t out[16];
  ASSERT_EQ(WriteStringList(texts, 3, out, sizeof out), 8u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), Bytes({0, 2, 'a', 'b', 0, 0, 0, 0}));
  EXPECT_EQ(GetStringListSize(texts, 3), 8u);
  // A null array sizes to 0 bytes, not to three empty entries of 2 bytes each.
  EXPECT_EQ(GetStringListSize(nullptr, 3), 0u);

  const char* one[] = {"abcd"};
  // "abcd" needs 2 + 4 = 6 bytes, so a 5-byte limit writes nothing and returns 0, while a limit of
  // exactly 6 is enough. A null array writes nothing even when there is room.
  EXPECT_EQ(WriteStringList(one, 1, out, 5), 0u);
  EXPECT_EQ(WriteStringList(one, 1, out, 6), 6u);
  EXPECT_EQ(WriteStringList(nullptr, 1, out, 6), 0u);
}

TEST(StringList, ReaderMovesPastTooLongTextAndNeverPastTheData) {
  // "0123456789" (10 bytes), then "xy".
  std::vector<uint8_t> data = Bytes({0, 10});
  // The data is 0,10 then ten digits, then 0,2 "xy": 16 bytes in all, and the second field starts
  // at offset 12.
  for (char c : std::string("0123456789")) data.push_back(uint8_t(c));
  for (int v : {0, 2, int('x'), int('y')}) data.push_back(uint8_t(v));

  const uint8_t* cursor = data.data();
  uint32_t remaining = uint32_t(data.size());
  char small[10];
  // A 10-byte buffer holds at most 9 characters plus the terminator, so the 10-character text
  // fails and the output is left empty.
  EXPECT_EQ(ReadListString(&cursor, &remaining, small, sizeof small), nullptr);
  EXPECT_STREQ(small, "");
  // The too-long text is skipped, so the next field stays in place.
  EXPECT_EQ(cursor, data.data() + 12);
  EXPECT_STREQ(ReadListString(&cursor, &remaining, small, sizeof small), "xy");
  EXPECT_EQ(remaining, 0u);

  cursor = data.data();
  remaining = uint32_t(data.size());
  // 11 bytes give room for all ten characters plus the terminator.
  char fits[11];
  EXPECT_STREQ(ReadListString(&cursor, &remaining, fits, sizeof fits), "0123456789");
  EXPECT_EQ(cursor, data.data() + 12);

  // A text announced longer than the data is missing; nothing moves.
  for (uint32_t cut : {0u, 1u, 2u, 5u, 11u}) {
    // Cuts of 0 and 1 cannot hold the length prefix, 2 holds only the prefix, and 5 and 11 end
    // inside the ten characters. In every case the output is cleared and neither the cursor nor
    // the count moves.
    cursor = data.data();
    remaining = cut;
    char out[64] = "junk";
    EXPECT_EQ(ReadListString(&cursor, &remaining, out, sizeof out), nullptr) << cut;
    EXPECT_STREQ(out, "");
    EXPECT_EQ(cursor, data.data());
    EXPECT_EQ(remaining, cut);
  }

  // An inner zero ends the text early.
  std::vector<uint8_t> zero = Bytes({0, 3, 'a', 0, 'b'});
  cursor = zero.data();
  remaining = 5;
  // The field claims three bytes, so all 5 bytes are consumed and remaining drops to 0, even
  // though the copied text stops at the zero after 'a'.
  EXPECT_STREQ(ReadListString(&cursor, &remaining, fits, sizeof fits), "a");
  EXPECT_EQ(remaining, 0u);
}

TEST(StringList, SkipStopsAtTheRemainingCount) {
  std::vector<uint8_t> data = Bytes({0, 4, 'a', 'b', 'c', 'd'});
  uint32_t remaining = 5;
  // The field 0,4,"abcd" needs 6 bytes. With 5 remaining the skip returns null and leaves the
  // count unchanged; with 6 it returns a pointer just past the field and the count drops to 0.
  EXPECT_EQ(SkipListString(data.data(), &remaining), nullptr);
  EXPECT_EQ(remaining, 5u);
  remaining = 6;
  EXPECT_EQ(SkipListString(data.data(), &remaining), data.data() + 6);
  EXPECT_EQ(remaining, 0u);
}

TEST(Text, TokensFieldsAndSplits) {
  const char* cursor = "a,,b,";
  char out[8];
  std::vector<std::string> tokens;
  while (GetNextToken(&cursor, ",", out, sizeof out)) tokens.push_back(out);
  // An empty text between two delimiters counts as a token, but the trailing delimiter yields no
  // final empty token; the loop ends when the call returns null.
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "", "b"}));

  cursor = "abcdefghij;k";
  char tiny[4];
  // A token longer than the buffer is cut to 3 characters plus the terminator. The cursor still
  // moves past the whole token and its delimiter, landing on "k".
  EXPECT_STREQ(GetNextToken(&cursor, ";", tiny, sizeof tiny), "abc");
  EXPECT_STREQ(cursor, "k");
  const char* null_cursor = nullptr;
  EXPECT_EQ(GetNextToken(&null_cursor, ",", out, sizeof out), nullptr);

  // An index past the last field (3 in "x|y|z") and an empty field (index 1 in "x||z") both give
  // "" rather than a failure.
  struct Row {
    const char* text;
    int index;
    const char* want;
  } rows[] = {{"x|y|z", 2, "z"}, {"x|y|z", 3, ""}, {"x||z", 1, ""}, {"x||z", 0, "x"}};
  for (const auto& row : rows) {
    EXPECT_STREQ(GetSplitField(row.text, '|', row.index, out, sizeof out), row.want)
        << row.text << " " << row.index;
  }
  // The expected "c" is what splitting only the first four characters, "ab|c", would give.
  EXPECT_STREQ(GetSplitField("ab|cd", '|', 1, out, sizeof out, 4), "c");

  // The first flag picks the part before the first "=" (true) or the part after it (false), so
  // later "=" signs stay in "v=w".
  EXPECT_STREQ(SplitAt("k=v=w", true, false, "=", out, sizeof out), "k");
  EXPECT_STREQ(SplitAt("k=v=w", false, false, "=", out, sizeof out), "v=w");
  EXPECT_STREQ(SplitAt("kv", true, true, "=", out, sizeof out), "kv");
  // With no separator present, the second flag decides the result for the part before it: the
  // whole text when true, "" when false. A null text returns null.
  EXPECT_STREQ(SplitAt("kv", true, false, "=", out, sizeof out), "");
  EXPECT_EQ(SplitAt(nullptr, true, false, "=", out, sizeof out), nullptr);
}

TEST(Text, ReadLineSkipsBreaksAndSplitsLongLines) {
  // A 4-byte buffer holds 3 characters. The leading break yields one empty line, the double break
  // after "ab" yields none, and "cdefg" is cut into "cde" and "fg".
  const char* cursor = "\r\nab\r\n\r\ncdefg\n";
  char out[4];
  std::vector<std::string> lines;
  while (ReadLine(&cursor, out, sizeof out)) lines.push_back(out);
  EXPECT_EQ(lines, (std::vector<std::string>{"", "ab", "cde", "fg"}));
}

TEST(Text, AttributesAndMarkedText) {
  const char* text = "a=1 b='x y' c:z";
  char out[16];
  // Values may be quoted with single quotes so they can hold spaces, and ':' works as a separator
  // as well as '='. A missing key returns null.
  EXPECT_STREQ(GetAttrValue(text, "b", out, sizeof out), "x y");
  EXPECT_STREQ(GetAttrValue(text, "c", out, sizeof out), "z");
  EXPECT_STREQ(GetAttrValue(text, "a", out, sizeof out), "1");
  EXPECT_EQ(GetAttrValue(text, "d", out, sizeof out), nullptr);
  // For "xb=" the test expects an empty value, not null.
  EXPECT_STREQ(GetAttrValue("xb=", "b", out, sizeof out), "");

  // from_start lets a missing start marker stand for the start of the text, and to_end lets a
  // missing end marker stand for its end. sensitive set to false lets "<A>" match "<a>", and an
  // empty marker matches at that end. A start with nothing before the end marker fails.
  struct Row {
    const char* start;
    const char* end;
    bool from_start, to_end, sensitive;
    const char* want;  // null: failure
  } rows[] = {
      {"<a>", "</a>", false, false, true, "mid"},
      {"<A>", "</A>", false, false, true, nullptr},
      {"<A>", "</A>", false, false, false, "mid"},
      {"", "</a>", false, false, true, "x<a>mid"},
      {"<q>", "</a>", true, false, true, "x<a>mid"},
      {"<q>", "</a>", false, false, true, nullptr},
      {"<a>", "", false, false, true, "mid</a>y"},
      {"<a>", "<z>", false, true, true, "mid</a>y"},
      {"<a>", "<z>", false, false, true, nullptr},
      {"x", "<a>", false, false, true, nullptr},  // nothing between
  };
  for (const auto& row : rows) {
    // The result is a heap copy that the caller frees with delete[], as the loop does below.
    char* got = GetTextBetween("x<a>mid</a>y", row.start, row.end, row.from_start, row.to_end,
                               row.sensitive);
    if (row.want == nullptr) {
      EXPECT_EQ(got, nullptr) << row.start << " " << row.end;
    } else {
      ASSERT_NE(got, nullptr) << row.start << " " << row.end;
      EXPECT_STREQ(got, row.want);
    }
    // delete[] on a null pointer does nothing, so the failing rows need no separate branch.
    delete[] got;
  }
}

TEST(Text, SmallConversions) {
  char text[] = "  a b  ";
  EXPECT_STREQ(TrimSpaces(text), "a b");
  char blanks[] = "   ";
  EXPECT_STREQ(TrimSpaces(blanks), "");
  char tabs[] = "\ta\t";
  // Only space characters are trimmed; tabs are kept. A text of only spaces trims to "".
  EXPECT_STREQ(TrimSpaces(tabs), "\ta\t");

  EXPECT_TRUE(StrEqual("a", "a"));
  EXPECT_FALSE(StrEqual("a", nullptr));
  EXPECT_TRUE(IsTrueText("TRUE"));
  EXPECT_FALSE(IsTrueText("True"));
  // The 64-bit reader keeps values beyond the 32-bit range. The unsigned reader accepts a "0x"
  // prefix as hexadecimal and a leading 0 as octal, so "010" is 8.
  EXPECT_EQ(SafeAtoi64("-9000000000"), -9000000000LL);
  EXPECT_EQ(SafeStrtoul("0x10"), 16u);
  EXPECT_EQ(SafeStrtoul("010"), 8u);
  EXPECT_EQ(SafeAtoi(nullptr), 0);
  char out[4];
  // The copy is cut to size - 1 = 3 characters, and a null source gives an empty string.
  EXPECT_STREQ(SafeStrCopy(out, "abcdef", sizeof out), "abc");
  EXPECT_STREQ(SafeStrCopy(out, nullptr, sizeof out), "");

  for (const char* good : {"a.b-c_d", "127.0.0.1"}) EXPECT_TRUE(IsHostName(good)) << good;
  // A host name needs at least one dot, with none at either end and no space, so "ab" fails for
  // lacking a dot. Digits, '-' and '_' are accepted.
  for (const char* bad : {".a.b", "ab.", "ab", "", "a b.c"}) EXPECT_FALSE(IsHostName(bad)) << bad;

  int64_t ids[] = {1, 22, 333};
  char list[8];
  // "1,22,333" needs 9 bytes with its terminator. With 8 bytes only whole numbers that fit are
  // kept, giving "1,22" and never a cut "1,22,33".
  EXPECT_STREQ(JoinInt64List(ids, 3, list, sizeof list), "1,22");
  char big[32];
  EXPECT_STREQ(JoinInt64List(ids, 3, big, sizeof big), "1,22,333");

  char* owned = nullptr;
  EXPECT_TRUE(SetOwnedText(&owned, "x"));
  EXPECT_STREQ(owned, "x");
  // Passing null empties the owned text and sets the pointer back to null, and the call still
  // reports success.
  EXPECT_TRUE(SetOwnedText(&owned, nullptr));
  EXPECT_EQ(owned, nullptr);
}

TEST(Text, Base64Decoding) {
  uint8_t out[16];
  // "QQ==" is four characters holding one byte. The length must be a multiple of 4, so "QQ" fails,
  // and '=' may only end the text, so "QQ=A" fails too.
  EXPECT_EQ(Base64Decode(out, "QQ==", 4), 1);
  EXPECT_EQ(out[0], 0x41);
  EXPECT_EQ(Base64Decode(out, "QQ", 2), -1);
  EXPECT_EQ(Base64Decode(out, "QQ=A", 4), -1);
  EXPECT_EQ(Base64Decode(out, "QUJD", 4), 3);
  // Empty input decodes to 0 bytes rather than a failure.
  EXPECT_EQ(Base64Decode(out, "", 0), 0);
  std::string decoded = "keep";
  // An embedded newline makes decoding fail, and on failure the output string keeps its old value.
  EXPECT_FALSE(Base64DecodeToString("Q\nQ=", decoded));
  EXPECT_EQ(decoded, "keep");
  EXPECT_TRUE(Base64DecodeToString("aGVsbG8=", decoded));
  EXPECT_EQ(decoded, "hello");
}

TEST(Text, KeyValueListParsesLinesEscapesAndBase64) {
  // Lines end at CRLF. The blank line, "=x" (empty key) and "bad" (no '=') are dropped, leaving
  // cmd, note, data* and empty: four items.
  CKeyValueList list("cmd=add\r\n\r\nnote=a%HH%%HC%b\r\ndata*=QQ==\r\n=x\r\nbad\r\nempty=\r\n");
  ASSERT_EQ(list.Items().size(), 4u);
  // The test expects the markers %HH% and %HC% to come back as the two characters of a CRLF break.
  EXPECT_STREQ(list.Find("note", nullptr), "a\r\nb");
  // A key ending in '*' marks a Base64 value, which is stored decoded ("QQ==" becomes "A"). It is
  // found both with and without the '*'.
  EXPECT_STREQ(list.Find("data", nullptr), "A");
  EXPECT_STREQ(list.Find("data*", nullptr), "A");
  EXPECT_STREQ(list.FindCmd(), "add");
  // The second argument is returned only for a missing key; a present but empty value returns "".
  EXPECT_STREQ(list.Find("empty", "d"), "");
  EXPECT_STREQ(list.Find("none", "d"), "d");
}

}  // namespace
}  // namespace talvo
