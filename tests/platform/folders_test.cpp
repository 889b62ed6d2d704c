// Well-known folders with HOME and the XDG variables pointed at temp folders.
#include "platform/folders/folders.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/files/files.h"
#include "platform/test_util.h"
#include "support/fifo_reader.h"

namespace {

using platform_test::ScopedEnv;
using platform_test::TempDir;

TEST(Folders, ProgramDirIsTheTestBinaryFolder) {
  std::string dir = platform::ProgramDir();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(dir, std::string(ZV_TEST_BIN_DIR) + "/");
}

TEST(Folders, RuntimeDirOnlyWhenAnAbsoluteFolder) {
  TempDir tmp;
  platform_test::WriteFile(tmp / "file", "x");
  struct Row {
    std::optional<std::string> value;
    std::string expected;
  } rows[] = {{std::nullopt, ""},        {std::string(""), ""},        {std::string("relative"), ""},
              {tmp / "missing", ""},     {tmp / "file", ""},           {tmp.path(), tmp.path()}};
  for (const Row& row : rows) {
    ScopedEnv env("XDG_RUNTIME_DIR", row.value);
    EXPECT_EQ(platform::RuntimeDir(), row.expected) << row.value.value_or("(unset)");
  }
}

struct UserDirRow {
  const char* dirs_file;  // nullptr: no user-dirs.dirs
  const char* expected_documents;  // relative to HOME when not starting with '/'
  const char* expected_desktop;
};

TEST(Folders, DocumentsAndDesktopFromUserDirs) {
  const UserDirRow rows[] = {
      {nullptr, "Documents", "Desktop"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
       "Dokumente", "Schreibtisch"},
      {"# comment\n  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs", "Desktop"},
      {"XDG_DOCUMENTS_DIR=\"${HOME}/My \\\"Docs\\\"\"\n", "My \"Docs\"", "Desktop"},
      // Chinese folder names are UTF-8 bytes.
      {"XDG_DESKTOP_DIR=\"$HOME/\xE6\xA1\x8C\xE9\x9D\xA2\"\n", "Documents", "\xE6\xA1\x8C\xE9\x9D\xA2"},
      // A relative value is not usable: the default holds.
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", "Documents", "Desktop"},
      // A longer key that starts with the wanted one does not count.
      {"XDG_DOCUMENTS_DIRX=\"/x\"\nXDG_DESKTOP_DIR=\n", "Documents", "Desktop"},
  };

  for (bool own_config_home : {false, true}) {
    for (const UserDirRow& row : rows) {
      SCOPED_TRACE(row.dirs_file != nullptr ? row.dirs_file : "(none)");
      TempDir home;
      std::string config = home / (own_config_home ? "cfg" : ".config");
      ScopedEnv env_home("HOME", home.path());
      ScopedEnv env_config("XDG_CONFIG_HOME",
                           own_config_home ? std::optional<std::string>(config) : std::nullopt);
      ASSERT_EQ(mkdir(config.c_str(), 0700), 0);
      if (row.dirs_file != nullptr)
        platform_test::WriteFile(config + "/user-dirs.dirs", row.dirs_file);
      auto expect = [&](const char* e) {
        return e[0] == '/' ? std::string(e) : home / e;
      };
      EXPECT_EQ(platform::DocumentsDir(), expect(row.expected_documents));
      EXPECT_EQ(platform::DesktopDir(), expect(row.expected_desktop));
      EXPECT_EQ(platform::FallbackDataDir(), home / "tovira");
    }
  }
  // A zero byte inside a value would cut the path to another folder: the
  // default holds for that key.
  TempDir home;
  ScopedEnv env_home("HOME", home.path());
  ScopedEnv env_config("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_EQ(mkdir((home / ".config").c_str(), 0700), 0);
  const char zero_byte[] = "XDG_DOCUMENTS_DIR=\"/srv\0/docs\"\nXDG_DESKTOP_DIR=\"/d\"\n";
  platform_test::WriteFile(home / ".config/user-dirs.dirs", std::string(zero_byte, sizeof zero_byte - 1));
  EXPECT_EQ(platform::DocumentsDir(), home / "Documents");
  EXPECT_EQ(platform::DesktopDir(), "/d");
}

// user-dirs.dirs is read as a settings file: a FIFO in its place (which a
// reader opening it as a file would wait on for ever), a folder or a file
// larger than any real one leaves the default folders, and the fault says
// why; a missing file is no fault.
TEST(Folders, OnlyASmallRegularUserDirsFileIsRead) {
  TempDir home;
  ScopedEnv env_home("HOME", home.path());
  ScopedEnv env_config("XDG_CONFIG_HOME", std::nullopt);
  ASSERT_EQ(mkdir((home / ".config").c_str(), 0700), 0);
  const std::string file = home / ".config/user-dirs.dirs";
  EXPECT_EQ(platform::UserDirsFault(), "");
  {
    test_support::Fifo fifo(file);
    ASSERT_TRUE(fifo.ok());
    std::string documents, desktop, fault;
    EXPECT_TRUE(test_support::EndsWithin(
        [&] {
          documents = platform::DocumentsDir();
          desktop = platform::DesktopDir();
          fault = platform::UserDirsFault();
        },
        {&fifo}));
    EXPECT_EQ(documents, home / "Documents");
    EXPECT_EQ(desktop, home / "Desktop");
    EXPECT_EQ(fault, file + ": not a regular file");
  }
  const std::string line = "XDG_DOCUMENTS_DIR=\"/srv/docs\"\n";
  platform_test::WriteFile(file, line + std::string(platform::kMaxSettingsFileBytes, '\n'));
  EXPECT_EQ(platform::DocumentsDir(), home / "Documents");
  EXPECT_EQ(platform::UserDirsFault(), file + ": larger than 1048576 bytes");
  platform_test::WriteFile(file, line);
  EXPECT_EQ(platform::DocumentsDir(), "/srv/docs");
  EXPECT_EQ(platform::UserDirsFault(), "");
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(mkdir(file.c_str(), 0700), 0);
  EXPECT_EQ(platform::DocumentsDir(), home / "Documents");
  EXPECT_EQ(platform::UserDirsFault(), file + ": not a regular file");
}

TEST(Folders, HomeFallsBackToPasswordDatabase) {
  ScopedEnv env_home("HOME", std::nullopt);
  std::string home = platform::HomeDir();
  EXPECT_FALSE(home.empty());
  EXPECT_EQ(platform::DocumentsDir(), home + "/Documents");
}

TEST(Folders, MakeDirCreatesOneLevelOwnerOnly) {
  TempDir tmp;
  EXPECT_TRUE(platform::MakeDir(tmp / "a"));
  EXPECT_EQ(platform_test::ModeOf(tmp / "a"), 0700u);
  EXPECT_TRUE(platform::MakeDir(tmp / "a"));  // exists: fine
  EXPECT_FALSE(platform::MakeDir(tmp / "x/y"));  // parent missing
  platform_test::WriteFile(tmp / "file", "x");
  EXPECT_FALSE(platform::MakeDir(tmp / "file"));  // a file is in the way
  EXPECT_FALSE(platform::MakeDir(""));
}

TEST(Folders, MakeDirTreeCreatesEveryLevel) {
  TempDir tmp;
  EXPECT_TRUE(platform::MakeDirTree(tmp / "a/b//c/"));
  for (const char* level : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(platform_test::ModeOf(tmp / level), 0700u) << level;
  }
  EXPECT_TRUE(platform::MakeDirTree(tmp / "a/b/c"));
  platform_test::WriteFile(tmp / "f", "x");
  EXPECT_FALSE(platform::MakeDirTree(tmp / "f/g"));
  EXPECT_FALSE(platform::MakeDirTree(tmp / "f"));
  // Relative paths work from the working folder.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  EXPECT_TRUE(platform::MakeDirTree("r/s"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_TRUE(platform_test::ModeOf(tmp / "r/s") == 0700u);
}

}  // namespace
