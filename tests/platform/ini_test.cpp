// INI reading and writing with the Windows profile rules, on real files.
#include "platform/ini/ini.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/files/files.h"
#include "platform/test_util.h"
#include "support/fifo_reader.h"

namespace {

using platform::GetProfileString;
using platform::WriteProfileString;
using platform_test::ReadFile;
using platform_test::TempDir;
using platform_test::WriteFile;

// The version section's lines after its first key, which a rewrite of that
// key keeps as they are.
const char kVersionRest[] =
    "quoted=\" padded \"\r\n"
    "single='x'\r\n"
    "half=\"x\r\n"
    "empty=\r\n"
    "novalue\r\n"
    "ver=duplicate\r\n";
const std::string kVerIni = std::string(
                                "\xEF\xBB\xBF; installed version\r\n"
                                "[Version]\r\n"
                                "  Ver = 2.1.3  \r\n") +
                            kVersionRest +
                            "\r\n"
                            "[ Other ]\r\n"
                            "Ver=9\r\n"
                            "url=http://h/p?a=b\r\n";

TEST(Ini, ReadsWithWindowsRules) {
  TempDir tmp;
  std::string path = tmp / "ver.ini";
  WriteFile(path, kVerIni);
  struct Row {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Row rows[] = {
      {"Version", "Ver", "2.1.3"},       // trimmed
      {"VERSION", "ver", "2.1.3"},       // case-insensitive; first key wins
      {" version ", " VER ", "2.1.3"},   // names trimmed
      {"Version", "quoted", " padded "}, // matching quotes dropped
      {"Version", "single", "x"},
      {"Version", "half", "\"x"},
      {"Version", "empty", ""},
      {"Version", "novalue", "dflt"},    // no '=': not a key
      {"Version", "; installed version", "dflt"},
      {"other", "ver", "9"},
      {"Other", "url", "http://h/p?a=b"},  // value runs past further '='
      {"Missing", "ver", "dflt"},
      {"Version", "missing", "dflt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.section) + "/" + row.key);
    EXPECT_EQ(GetProfileString(row.section, row.key, "  dflt ", path), row.expected);
  }
  EXPECT_EQ(GetProfileString("Version", "Ver", "d", tmp / "none.ini"), "d");
  EXPECT_EQ(platform::GetProfileSectionNames(path), (std::vector<std::string>{"Version", "Other"}));
  EXPECT_EQ(platform::GetProfileKeys("other", path), (std::vector<std::string>{"Ver", "url"}));
  EXPECT_EQ(platform::GetProfileInt("Other", "Ver", 5, path), 9);
  EXPECT_EQ(platform::GetProfileInt("Other", "url", 5, path), 0);
  EXPECT_EQ(platform::GetProfileInt("Other", "none", 5, path), 5);
}

TEST(Ini, WritesInPlaceKeepingEverythingElse) {
  TempDir tmp;
  std::string path = tmp / "ver.ini";
  WriteFile(path, kVerIni);
  ASSERT_TRUE(WriteProfileString("version", "VER", "2.2.0", path));
  ASSERT_TRUE(WriteProfileString("Version", "new", " added ", path));
  ASSERT_TRUE(WriteProfileString("Other", "url", std::nullopt, path));
  ASSERT_TRUE(WriteProfileString("Third", "k", "v", path));
  EXPECT_EQ(ReadFile(path), std::string("\xEF\xBB\xBF; installed version\r\n"
                                        "[Version]\r\n"
                                        "VER=2.2.0\r\n") +
                                kVersionRest +
                                "new=added\r\n"
                                "\r\n"
                                "[ Other ]\r\n"
                                "Ver=9\r\n"
                                "[Third]\r\n"
                                "k=v\r\n");
  EXPECT_EQ(GetProfileString("Version", "ver", "", path), "2.2.0");
  ASSERT_TRUE(WriteProfileString("OTHER", std::nullopt, std::nullopt, path));
  EXPECT_EQ(platform::GetProfileSectionNames(path), (std::vector<std::string>{"Version", "Third"}));
  EXPECT_EQ(GetProfileString("Third", "k", "", path), "v");
  // Deleting what is not there is fine and changes nothing.
  std::string before = ReadFile(path);
  EXPECT_TRUE(WriteProfileString("Nope", std::nullopt, std::nullopt, path));
  EXPECT_TRUE(WriteProfileString("Third", "nope", std::nullopt, path));
  EXPECT_EQ(ReadFile(path), before);
}

// A rewrite keeps every line it does not change byte for byte: a stray CR
// stays part of its line, other lines keep their own line ends.
TEST(Ini, RewriteKeepsOtherLinesByteForByte) {
  TempDir tmp;
  std::string path = tmp / "mixed.ini";
  const std::string before =
      "[A]\nk=1\nv=\r\r\n[G\r\r\n[B]\r\nx=2\r\n; note\rmore\n[C]\ny=3";
  WriteFile(path, before);
  EXPECT_EQ(GetProfileString("A", "v", "-", path), "\r");
  EXPECT_EQ(platform::GetProfileSectionNames(path), (std::vector<std::string>{"A", "G\r", "B", "C"}));
  ASSERT_TRUE(WriteProfileString("A", "k", "22", path));
  EXPECT_EQ(ReadFile(path), "[A]\nk=22\nv=\r\r\n[G\r\r\n[B]\r\nx=2\r\n; note\rmore\n[C]\ny=3");
  EXPECT_EQ(GetProfileString("A", "v", "-", path), "\r");
  ASSERT_TRUE(WriteProfileString("C", "z", "4", path));
  EXPECT_EQ(ReadFile(path),
            "[A]\nk=22\nv=\r\r\n[G\r\r\n[B]\r\nx=2\r\n; note\rmore\n[C]\ny=3\nz=4\n");
  // A last line ending in CR keeps it when a line is added behind it.
  WriteFile(path, "[A]\nk=\r");
  ASSERT_TRUE(WriteProfileString("B", "x", "1", path));
  EXPECT_EQ(ReadFile(path), "[A]\nk=\r\r\n[B]\nx=1\n");
  EXPECT_EQ(GetProfileString("A", "k", "-", path), "\r");
}

TEST(Ini, NewFileUsesLineFeedsAndPublicMode) {
  TempDir tmp;
  std::string path = tmp / "config.ini";
  ASSERT_TRUE(WriteProfileString("Version", "ver", "1.0.0", path));
  ASSERT_TRUE(WriteProfileString("Version", "build", "7", path));
  EXPECT_EQ(ReadFile(path), "[Version]\nver=1.0.0\nbuild=7\n");
  EXPECT_EQ(platform_test::ModeOf(path), 0644u);
  EXPECT_FALSE(WriteProfileString("Version", "ver", "1", tmp / "missing/x.ini"));
}

TEST(Ini, RefusesTextThatWouldAddKeysOrSections) {
  TempDir tmp;
  std::string path = tmp / "ver.ini";
  ASSERT_TRUE(WriteProfileString("Version", "ver", "1.0.0", path));
  const std::string before = ReadFile(path);
  struct Row {
    const char* section;
    const char* key;
    const char* value;
  };
  const Row rows[] = {
      {"Version", "ver", "2.0\n[Evil]\nx=1"},
      {"Version", "ver", "2.0\rx=1"},
      {"Version", "a=b", "1"},
      {"Version", "[x]", "1"},
      {"Version", "", "1"},
      {"Ver]sion", "k", "1"},
      {"Ver\nsion", "k", "1"},
      {"", "k", "1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_FALSE(WriteProfileString(row.section, row.key, row.value, path));
  }
  EXPECT_EQ(ReadFile(path), before);
}

TEST(Ini, ConcurrentWritersLoseNothing) {
  TempDir tmp;
  std::string path = tmp / "user.ini";
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        WriteProfileString("S" + std::to_string(t), "k" + std::to_string(i), std::to_string(i), path);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    EXPECT_EQ(platform::GetProfileKeys("S" + std::to_string(t), path).size(), 25u);
  }
}

// Only a regular file of at most 1 MiB is read: a FIFO in its place (which
// would hold the reader for ever) or a huge file reads as missing, and the
// fault says why; a writer leaves both alone.
TEST(Ini, OnlySmallRegularFilesAreRead) {
  TempDir tmp;
  test_support::Fifo fifo(tmp / "fifo.ini");
  ASSERT_TRUE(fifo.ok());
  std::string value, fault;
  bool written = true;
  EXPECT_TRUE(test_support::EndsWithin(
      [&] {
        value = GetProfileString("version", "version", "0", fifo.path());
        fault = platform::ProfileFileFault(fifo.path());
        written = WriteProfileString("version", "version", "2.3.9", fifo.path());
      },
      {&fifo}));
  EXPECT_EQ(value, "0");
  EXPECT_EQ(fault, "not a regular file");
  EXPECT_FALSE(written);

  const std::string huge = tmp / "huge.ini";
  WriteFile(huge, "[version]\nversion=2.3.9\n" + std::string(platform::kMaxSettingsFileBytes, '\n'));
  EXPECT_EQ(GetProfileString("version", "version", "0", huge), "0");
  EXPECT_EQ(platform::GetProfileInt("version", "version", 7, huge), 7);
  EXPECT_EQ(platform::ProfileFileFault(huge), "larger than 1048576 bytes");
  EXPECT_FALSE(WriteProfileString("version", "version", "2.4.0", huge));

  // The largest file taken, a folder, and a missing file (no fault: the
  // defaults are what a missing file means).
  const std::string largest = tmp / "largest.ini";
  const std::string head = "[version]\nversion=2.3.9\n";
  WriteFile(largest, head + ";" + std::string(platform::kMaxSettingsFileBytes - head.size() - 1, 'x'));
  EXPECT_EQ(GetProfileString("version", "version", "0", largest), "2.3.9");
  EXPECT_EQ(platform::ProfileFileFault(largest), "");
  EXPECT_EQ(platform::ProfileFileFault(tmp.path()), "not a regular file");
  EXPECT_EQ(platform::ProfileFileFault(tmp / "none.ini"), "");
}

}  // namespace
