// Digests, version order, folders and the verified-copy test.
#include "novaq/update_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "novaq/test_env.h"
#include "platform/text/text.h"

using namespace novaq;
using novaq_test::FileExists;
using novaq_test::Md5Hex;
using novaq_test::UpdateFolder;
using novaq_test::WriteFile;

namespace {

TEST(FileDigest, MatchesOpenSsl) {
  const std::string dir = novaq_test::MakeTempDir();
  // One byte, and a file that spans two 2 MiB reads.
  std::string big(2097152 + 4097, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  for (const std::string& data : {std::string("a"), big}) {
    const std::string path = dir + "/f";
    ASSERT_TRUE(WriteFile(path, data));
    EXPECT_EQ(CMd5::FileDigest(path), Md5Hex(data));
    const std::string tool = novaq_test::RunCommand("openssl md5 -r " + novaq_test::ShellQuote(path));
    EXPECT_EQ(tool.substr(0, 32), CMd5::FileDigest(path));
  }
  ASSERT_TRUE(WriteFile(dir + "/empty", ""));
  EXPECT_EQ(CMd5::FileDigest(dir + "/empty"), "");
  EXPECT_EQ(CMd5::FileDigest(dir + "/missing"), "");
  EXPECT_EQ(CMd5::FileDigest(dir), "");
}

TEST(Versions, DottedFields) {
  EXPECT_EQ(GetDottedField("1.2.3", 0), "1");
  EXPECT_EQ(GetDottedField("1.2.3", 1), "2");
  EXPECT_EQ(GetDottedField("1.2.3", 2), "3");
  EXPECT_EQ(GetDottedField("1.2.3", 3), "");
  EXPECT_EQ(GetDottedField("1..3", 1), "");
  EXPECT_EQ(GetDottedField(nullptr, 0), "");
  EXPECT_EQ(GetDottedField(std::string(200, '9').c_str(), 0).size(), 79u);
}

TEST(TextConversions, ThroughUtf16) {
  // The tests run under a UTF-8 locale (the C locale counts as UTF-8).
  const std::string utf8 = "bin/文件 é.dll";
  const std::u16string wide = u"bin/文件 é.dll";
  EXPECT_EQ(MultiByteTextToWide(0, utf8), wide);
  EXPECT_EQ(MultiByteTextToWide(1, utf8), wide);
  EXPECT_EQ(WideTextToMultiByte(0, wide), utf8);
  EXPECT_EQ(ConvertAnsiToUtf8Text(utf8), utf8);
  EXPECT_EQ(ConvertUtf8ToAnsiText(utf8), utf8);
  // Broken input is replaced, never dropped whole.
  EXPECT_EQ(MultiByteTextToWide(0, "a\xff" "b"), u"a\ufffd" u"b");
  EXPECT_EQ(MultiByteTextToWide(0, ""), u"");
}

TEST(Folders, InTheDocumentsFolder) {
  const std::string data = novaq_test::TestHome() + "/Documents/ZarvikFiles/";
  EXPECT_EQ(GetUserDataFolder(), data);
  EXPECT_EQ(GetDebugLogFolder(), data + "debuglogs/");
  EXPECT_EQ(GetUpdateDir(), UpdateFolder());
  struct stat st {};
  ASSERT_EQ(stat(UpdateFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Without a Documents folder the folders follow the rule of every data
// folder of the system: the fallback folder in the home folder (before, the
// library fell back to "/ZarvikFiles/" at the root). Checked in a fresh
// process, since the folders are resolved once per process.
TEST(Folders, WithoutDocumentsInTheFallbackFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string home = novaq_test::MakeTempDir();  // no Documents inside
        setenv("HOME", home.c_str(), 1);
        const std::string data = home + "/tovira/ZarvikFiles/";
        const bool ok = GetUserDataFolder() == data && GetDebugLogFolder() == data + "debuglogs/" &&
                        GetUpdateDir() == data + "update/" && FileExists(data + "update");
        std::exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

UpdateFileRecord Record(const char* ver, const char* dest, const std::string& md5) {
  UpdateFileRecord r{};
  platform::CopyBounded(r.ver, sizeof r.ver, ver);
  platform::CopyBounded(r.dest, sizeof r.dest, dest);
  platform::CopyBounded(r.md5, sizeof r.md5, md5);
  return r;
}

TEST(LocalPath, VersionFolderMd5AndFileName) {
  const std::string md5(32, 'e');
  EXPECT_EQ(GetUpdateFileLocalPath(Record("1.2.7", "bin\\player.dll", md5)),
            UpdateFolder() + "1.2.7/" + md5 + "player.dll");
  EXPECT_TRUE(FileExists(UpdateFolder() + "1.2.7"));
  EXPECT_EQ(GetUpdateFileLocalPath(Record("1.2.7", "plain.dll", md5)), UpdateFolder() + "1.2.7/" + md5 + "plain.dll");
  EXPECT_EQ(GetUpdateFileLocalPath(Record("1.2.7", "a/b/c.txt", md5)), UpdateFolder() + "1.2.7/" + md5 + "c.txt");
  // Names that would leave the update folder give no path at all.
  EXPECT_EQ(GetUpdateFileLocalPath(Record("..", "x", md5)), "");
  EXPECT_EQ(GetUpdateFileLocalPath(Record("1/../..", "x", md5)), "");
  EXPECT_EQ(GetUpdateFileLocalPath(Record("1.2", "x", "../../../../etc/passwd")), "");
  EXPECT_EQ(GetUpdateFileLocalPath(Record("", "x", md5)), "");
}

TEST(LocalPath, Md5FileCheck) {
  const std::string data = "update file body";
  const std::string md5 = Md5Hex(data);
  UpdateFileRecord r = Record("3.1.4", "lib/z.so", md5);
  EXPECT_FALSE(Md5FileCheck(r));  // not there yet
  const std::string path = GetUpdateFileLocalPath(r);
  ASSERT_TRUE(WriteFile(path, "something else"));
  EXPECT_FALSE(Md5FileCheck(r));
  ASSERT_TRUE(WriteFile(path, data));
  EXPECT_TRUE(Md5FileCheck(r));
  // Capital hexadecimal letters never match the computed digest.
  std::string upper = md5;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  if (upper != md5) {
    UpdateFileRecord u = Record("3.1.4", "lib/z.so", upper);
    ASSERT_TRUE(WriteFile(GetUpdateFileLocalPath(u), data));
    EXPECT_FALSE(Md5FileCheck(u));
  }
  ASSERT_TRUE(WriteFile(path, ""));
  EXPECT_FALSE(Md5FileCheck(r));
}

}  // namespace
