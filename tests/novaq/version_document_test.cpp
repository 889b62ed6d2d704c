// The version document: sections, keys, comments, merging by dest, and the
// documents that must be refused.
#include "novaq/version_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace novaq;

namespace {

const std::string kBase = "http://files.example/up/";
// Three different 32-digit md5 values, so a test can tell which record won a merge.
const std::string kMd5A(32, 'a');
const std::string kMd5B(32, 'b');
const std::string kMd5C(32, 'c');

// One record as key lines with CRLF ends. The text in extra is appended after the size line, so a
// case can add a second size line or other keys.
std::string File(const std::string& src, const std::string& dest, const std::string& md5, int size = 10,
                 const std::string& extra = "") {
  return "src=" + src + "\r\ndest=" + dest + "\r\nmd5=" + md5 + "\r\nsize=" + std::to_string(size) + "\r\n" + extra;
}

// Reads doc against the installed version local, which defaults to 1.2.3. The parse must succeed,
// and its message is shown if it does not.
UpdatePendingVersion Parse(const std::string& doc, const std::string& local = "1.2.3") {
  UpdatePendingVersion p;
  const platform::Status read = ParseVersionDocument(doc, local, kBase, p);
  EXPECT_TRUE(read.ok()) << read.message();
  return p;
}

TEST(VersionDocument, MergesNewerSectionsByDest) {
  const std::string doc = "[1.2.5]\n" + File("a.dll", "bin\\a.dll", kMd5A) + File("b.dll", "b.dll", kMd5B) +
                          "[1.2.7]\n" + File("a2.dll", "bin\\a.dll", kMd5C, 30) +
                          "[1.2.3]\n" + File("old.dll", "old.dll", kMd5A) +
                          "[1.2.6]\n" + File("a1.dll", "bin\\a.dll", kMd5B);
  const UpdatePendingVersion p = Parse(doc);
  EXPECT_EQ(p.version, "1.2.7");
  ASSERT_EQ(p.files.size(), 2u);
  // b.dll was read after bin\a.dll but is expected first, so the files are not kept in reading
  // order ('.' sorts before 'i').
  EXPECT_STREQ(p.files[0].dest, "b.dll");
  EXPECT_STREQ(p.files[0].ver, "1.2.5");
  EXPECT_STREQ(p.files[1].dest, "bin\\a.dll");
  EXPECT_STREQ(p.files[1].ver, "1.2.7");
  EXPECT_STREQ(p.files[1].src, "http://files.example/up/a2.dll");
  EXPECT_EQ(p.files[1].size, 30);
  // 10 from b.dll's default size plus 30 from the 1.2.7 record of bin\a.dll.
  EXPECT_EQ(p.TotalSize(), 40);
}

// Between two records of one dest in sections of equal version, the one read later replaces the
// earlier.
TEST(VersionDocument, SameVersionLaterRecordWins) {
  const std::string doc = "[2.0.0]\n" + File("x1", "x", kMd5A) + "[2.0.0]\n" + File("x2", "x", kMd5B);
  const UpdatePendingVersion p = Parse(doc);
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_STREQ(p.files[0].md5, kMd5B.c_str());
}

// Textually "1.0.9" sorts after "1.0.10", but numerically 9 < 10, so that section is not newer
// than the installed 1.0.10 and only 1.1.0 is taken.
TEST(VersionDocument, ComparesNumbersNotTexts) {
  const std::string doc = "[1.0.9]\n" + File("a", "a", kMd5A) + "[1.1.0]\n" + File("b", "b", kMd5B);
  const UpdatePendingVersion p = Parse(doc, "1.0.10");
  EXPECT_EQ(p.version, "1.1.0");
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_STREQ(p.files[0].dest, "b");
}

// A src before any section is dropped, and so are dest and md5 before the first src in a section,
// since src starts a record. The section name and values are trimmed, text after "]" is ignored,
// and unknown keys and keyless lines are skipped.
TEST(VersionDocument, KeysCommentsAndBlanks) {
  const std::string doc =
      "src=http://ignored/before-any-section\n"
      "  [ 1.3 ]  -- the next release\r\n\r\n\n"
      "dest=ignored-before-src\nmd5=" + kMd5A + "\n"
      "  src  =  https://cdn.example/x.dll  \n"
      "dest = sub/x.dll\n"
      "action = regist\n"
      "size = 123abc\n"
      "md5 = " + kMd5B + " -- trailing comment\n"
      "unknown = whatever\n"
      "= no key\n"
      "src=http://h/p--cut\n"
      "dest=y\naction=Regist\nmd5=" + kMd5C + "\n"
      "src=rel/z\ndest=z\nmd5=" + kMd5A + "\n";
  const UpdatePendingVersion p = Parse(doc);
  // A two-field version such as 1.3 names a section.
  EXPECT_EQ(p.version, "1.3");
  ASSERT_EQ(p.files.size(), 3u);
  const UpdateFileRecord& x = p.files[0];
  EXPECT_STREQ(x.src, "https://cdn.example/x.dll");
  EXPECT_STREQ(x.dest, "sub/x.dll");
  EXPECT_STREQ(x.md5, kMd5B.c_str());
  // "123abc" gives its leading digits, 123.
  EXPECT_EQ(x.size, 123);
  // action=regist sets need_regist; the capitalised "Regist" of the next record does not, so the
  // value is matched case by case.
  EXPECT_EQ(x.need_regist, 1);
  EXPECT_STREQ(x.ver, "1.3");
  // "--" starts a comment even inside a value with no space before it.
  EXPECT_STREQ(p.files[1].src, "http://h/p");
  EXPECT_EQ(p.files[1].need_regist, 0);
  // A record without a size line has size 0.
  EXPECT_EQ(p.files[1].size, 0);
  EXPECT_STREQ(p.files[2].src, "http://files.example/up/rel/z");
}

// A key line without "=" gives its key an empty value.
TEST(VersionDocument, KeysWithoutValues) {
  // Bare dest, md5, size and action lines give empty values; the later dest= and md5= lines
  // replace them, and size stays 0.
  const UpdatePendingVersion p =
      Parse("[1.4]\nsrc=http://h/a\ndest\nmd5\nsize\naction\ndest=a\nmd5=" + kMd5A + "\n");
  ASSERT_EQ(p.files.size(), 1u);
  EXPECT_STREQ(p.files[0].dest, "a");
  EXPECT_EQ(p.files[0].size, 0);
  // Here nothing replaces the empty dest, so the document is refused and the message names the
  // key.
  UpdatePendingVersion refused;
  const platform::Status read =
      ParseVersionDocument("[1.4]\nsrc=http://h/a\ndest\nmd5=" + kMd5A + "\n", "1.2.3", kBase, refused);
  EXPECT_FALSE(read.ok());
  EXPECT_NE(read.message().find("dest"), std::string::npos) << read.message();
}

TEST(VersionDocument, EmptyOrSectionlessDocumentsHaveNothingPending) {
  // Documents with no section, including one with a record before any section, parse successfully
  // with nothing pending; they are not errors.
  for (const std::string doc : {"", "\r\n\r\n", "-- only a comment\n", "src=http://a/b\ndest=x\n"}) {
    const UpdatePendingVersion p = Parse(doc);
    EXPECT_TRUE(p.version.empty());
    EXPECT_TRUE(p.files.empty());
  }
  // Sections not newer than the installed version are skipped whole.
  const UpdatePendingVersion p = Parse("[1.2.3]\n" + File("a", "a", kMd5A), "1.2.3");
  EXPECT_TRUE(p.files.empty());
}

TEST(VersionDocument, LongLinesAreCutAndTheRestReadOn) {
  // 2047 blanks fill the first line; what follows is read as the next line.
  const std::string doc = "[1.4]\nsrc=a\n" + std::string(2047, ' ') + "dest=cut.dll\nmd5=" + kMd5A + "\n";
  const UpdatePendingVersion p = Parse(doc);
  ASSERT_EQ(p.files.size(), 1u);
  // The cut falls just before "dest=", so the whole key line survives as the next line.
  EXPECT_STREQ(p.files[0].dest, "cut.dll");
}

// A section whose name is not a dotted version is skipped with its files,
// wherever it stands; the sections around it are read.
TEST(VersionDocument, SectionsNotNamedByAVersionAreSkipped) {
  // Letters, path parts, an empty or blank name, empty fields, leading or trailing dots, a sign,
  // and a 1500-digit name that is too long.
  for (const std::string& name : std::vector<std::string>{"1.2.x", "../..", "beta", "", " ", "1..2", ".1", "1.2.",
                                                         "-1.5", std::string(1500, '1')}) {
    // Only the first 20 characters are traced, so the 1500-digit name does not flood the output.
    SCOPED_TRACE(name.substr(0, 20));
    const std::string skipped = "[" + name + "]\n" + File("skipped", "s.dll", kMd5B);
    const std::string a = "[2.0]\n" + File("a", "a.dll", kMd5A);
    const std::string c = "[2.1]\n" + File("c", "c.dll", kMd5C);
    // The skipped section is tried between the two read sections and before both.
    for (const std::string& doc : {a + skipped + c, skipped + a + c}) {
      const UpdatePendingVersion p = Parse(doc);
      EXPECT_EQ(p.version, "2.1");
      ASSERT_EQ(p.files.size(), 2u);
      EXPECT_STREQ(p.files[0].dest, "a.dll");
      EXPECT_STREQ(p.files[0].ver, "2.0");
      EXPECT_STREQ(p.files[1].dest, "c.dll");
      EXPECT_STREQ(p.files[1].ver, "2.1");
    }
  }
}

// The records of a section that is never used, one not newer than the
// installed version or one not named by a dotted version, are not read: one
// that would be refused there does not stop the newer section.
TEST(VersionDocument, BadRecordsOfUnusedSectionsDoNotStopANewerOne) {
  const std::string good = "[2.0]\n" + File("ok", "ok.dll", kMd5A);
  // Each record is refused when its section is used: a ".." dest, a 16-digit md5, a 200-digit md5,
  // a size too large, an ftp src, a src of 1100 characters and a dest of 1100 characters.
  const std::vector<std::string> bad_records = {
      File("e", "../e.dll", kMd5B),       File("e", "e.dll", "0123456789abcdef"),
      File("e", "e.dll", std::string(200, 'a')), File("e", "e.dll", kMd5B) + "size=99999999999\n",
      File("ftp://h/e", "e.dll", kMd5B),  File(std::string(1100, 'a'), "e.dll", kMd5B),
      "src=e\ndest=" + std::string(1100, 'd') + "\nmd5=" + kMd5B + "\n"};
  for (const std::string& bad : bad_records) {
    SCOPED_TRACE(bad.substr(0, 60));
    // The bad record sits in an older section, a section not named by a version, a section equal
    // to the installed 1.0.0 after the good one, and in a mix of all of these.
    for (const std::string& doc : {"[0.5]\n" + bad + good, "[beta]\n" + bad + good, good + "[1.0.0]\n" + bad,
                                   "[1.0]\n" + bad + "[x.y]\n" + bad + good + "[0.0.0]\n" + bad}) {
      const UpdatePendingVersion p = Parse(doc, "1.0.0");
      EXPECT_EQ(p.version, "2.0");
      ASSERT_EQ(p.files.size(), 1u);
      EXPECT_STREQ(p.files[0].dest, "ok.dll");
      EXPECT_STREQ(p.files[0].ver, "2.0");
    }
    // The same record in the used section refuses the document.
    UpdatePendingVersion refused;
    // The 0.5 copy is skipped, but the copy in the used 2.0 section refuses the document.
    EXPECT_FALSE(ParseVersionDocument("[0.5]\n" + bad + "[2.0]\n" + bad, "1.0.0", kBase, refused).ok());
    EXPECT_TRUE(refused.files.empty());
  }
}

// Runs of CR and LF are skipped, so no empty line is ever returned. A single CR ends "a", and the
// call returns false once only line ends remain.
TEST(DocLines, RunsOfLineEndsAndCuts) {
  std::string_view text = "\r\n\r\na\r\rb\n";
  std::string line;
  ASSERT_TRUE(ReadDocLine(text, line));
  EXPECT_EQ(line, "a");
  ASSERT_TRUE(ReadDocLine(text, line));
  EXPECT_EQ(line, "b");
  EXPECT_FALSE(ReadDocLine(text, line));
}

// The name is what gtest prints and what names the case, through PrintTo and the name generator,
// so a failure does not dump a document that can be 2 MiB.
struct Hostile {
  const char* name;
  std::string doc;
};
void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

class HostileDocument : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDocument, IsRefusedWhole) {
  UpdatePendingVersion p;
  // Preset so the test shows that a refused parse clears the version instead of leaving the old
  // value.
  p.version = "stale";
  const platform::Status read = ParseVersionDocument(GetParam().doc, "1.0.0", kBase, p);
  EXPECT_FALSE(read.ok());
  EXPECT_FALSE(read.message().empty());
  EXPECT_TRUE(p.files.empty());
  EXPECT_TRUE(p.version.empty());
}

// The bad record follows a valid one in the same section, so refusal must drop records that were
// already accepted.
std::string GoodThen(const std::string& bad_file) { return "[2.0]\n" + File("ok", "ok.dll", kMd5A) + bad_file; }

// HugeSize keeps File's size=10 and adds a second size line, so a later size value is still
// checked. NegativeSize is written out by hand to have a single size line. EndlessLine is 2 MiB
// with no line end at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileDocument,
    ::testing::Values(
        Hostile{"DotDot", GoodThen(File("e", "../evil.dll", kMd5B))},
        Hostile{"DotDotInside", GoodThen(File("e", "bin/../../evil.dll", kMd5B))},
        Hostile{"BackslashDotDot", GoodThen(File("e", "..\\..\\evil.dll", kMd5B))},
        Hostile{"Absolute", GoodThen(File("e", "/etc/cron.d/x", kMd5B))},
        Hostile{"AbsoluteBackslash", GoodThen(File("e", "\\windows\\x.dll", kMd5B))},
        Hostile{"DriveLetter", GoodThen(File("e", "C:\\Windows\\x.dll", kMd5B))},
        Hostile{"FolderOnly", GoodThen(File("e", "bin/", kMd5B))},
        Hostile{"NoDest", GoodThen("src=e\nmd5=" + kMd5B + "\n")},
        Hostile{"ShortMd5", GoodThen(File("e", "e.dll", "abc"))},
        Hostile{"NonHexMd5", GoodThen(File("e", "e.dll", std::string(31, 'a') + "g"))},
        Hostile{"LongMd5", GoodThen(File("e", "e.dll", std::string(200, 'a')))},
        Hostile{"NoMd5", GoodThen("src=e\ndest=e.dll\n")},
        Hostile{"HugeSize", GoodThen(File("e", "e.dll", kMd5B) + "size=99999999999\n")},
        Hostile{"NegativeSize", GoodThen("src=e\ndest=e.dll\nmd5=" + kMd5B + "\nsize=-5\n")},
        Hostile{"FtpSrc", GoodThen(File("ftp://h/e", "e.dll", kMd5B))},
        Hostile{"FileSrc", GoodThen(File("file:///etc/passwd", "e.dll", kMd5B))},
        Hostile{"NoHost", GoodThen(File("http:///e", "e.dll", kMd5B))},
        Hostile{"LongSrc", GoodThen(File(std::string(1100, 'a'), "e.dll", kMd5B))},
        Hostile{"EndlessLine", "[2.0]\n" + std::string(2 * 1024 * 1024, 'x')}),
    [](const ::testing::TestParamInfo<Hostile>& i) { return std::string(i.param.name); });

// Dots inside a name, a "./" start and spaces are accepted. A part of only dots (two or three), a
// dot part with blanks in it, an empty part next to "..", and a control character are refused.
TEST(DocumentRules, DestStaysInsideTheInstallation) {
  for (const char* v : {"a.dll", "bin/a.dll", "bin\\sub\\a.dll", "..a", "a..", "./a.dll", "a b/c d.dll"})
    EXPECT_TRUE(IsSafeRelativePath(v)) << v;
  for (const char* v : {"x/.../y", "x/. ./y", "x/ ../y", "..", "a/..", "x//../y", "a\x01b"})
    EXPECT_FALSE(IsSafeRelativePath(v)) << v;
}

}  // namespace
