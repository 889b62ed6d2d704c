// The registry store: hive files round-trip every text, compare names
// without case, keep what they do not change, and lose nothing to
// concurrent writers.
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace {

using platform::RegistryGetValue;
using platform::RegistryHive;
using platform::RegistryKeyExists;
using platform::RegistrySetValues;

class PelliqRegistryStore : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  std::string HiveText(const char* name) {
    return zv_test::ReadFile(dir_ / "tovira/registry/" + name);
  }
  test_support::TempDir dir_{"pelliq-reg"};
};

TEST_F(PelliqRegistryStore, RoundTripsTextsAndNames) {
  const std::string odd = "C:\\a \"quoted\" path\\with\nnewline and = signs";
  ASSERT_TRUE(RegistrySetValues(RegistryHive::kLocalMachine,
                                {{"SOFTWARE\\Classes\\demo", "", "demo"},
                                 {"SOFTWARE\\Classes\\demo", "Odd \"name\"", odd},
                                 {"\\SOFTWARE\\Classes\\demo\\Shell\\Open\\Command\\", "", "cmd"}}));
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "software\\CLASSES\\Demo", ""), "demo");
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "SOFTWARE\\Classes\\demo",
                             "odd \"NAME\""),
            odd);
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine,
                             "SOFTWARE\\Classes\\demo\\Shell\\Open\\Command", ""),
            "cmd");
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::kLocalMachine, "SOFTWARE\\Classes\\demo\\Shell"));
  EXPECT_TRUE(RegistryKeyExists(RegistryHive::kLocalMachine, "SOFTWARE"));
  EXPECT_FALSE(RegistryKeyExists(RegistryHive::kCurrentUser, "SOFTWARE"));
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "SOFTWARE\\Classes\\demo", "x"),
            std::nullopt);
  const std::string text = HiveText("HKEY_LOCAL_MACHINE.reg");
  EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\n", 0), 0u);
  // A value of another case replaces the existing one and keeps its name.
  ASSERT_TRUE(RegistrySetValues(RegistryHive::kLocalMachine,
                                {{"software\\classes\\DEMO", "ODD \"NAME\"", "plain"}}));
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "SOFTWARE\\Classes\\demo",
                             "Odd \"name\""),
            "plain");
  const std::string after = HiveText("HKEY_LOCAL_MACHINE.reg");
  EXPECT_NE(after.find("\"Odd \\\"name\\\"\"=\"plain\""), std::string::npos) << after;
  EXPECT_EQ(after.find("DEMO"), std::string::npos);
}

// A hive file that names a value twice (in any case): the later line
// counts, for reading as for writing, so a value set reads back.
TEST_F(PelliqRegistryStore, ValueNamedTwiceIsTheLaterLine) {
  std::filesystem::create_directories(dir_.path() + "/tovira/registry");
  std::ofstream(dir_.path() + "/tovira/registry/HKEY_LOCAL_MACHINE.reg")
      << "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\tovira]\n"
         "\"url protocol\"=\"first\"\n\"URL Protocol\"=\"second\"\n";
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "SOFTWARE\\Classes\\tovira",
                             "URL Protocol"),
            "second");
  ASSERT_TRUE(RegistrySetValues(RegistryHive::kLocalMachine,
                                {{"SOFTWARE\\Classes\\tovira", "URL PROTOCOL", "set"}}));
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "SOFTWARE\\Classes\\tovira",
                             "url protocol"),
            "set");
}

// Setting a value changes its own line, or adds one (and its key's lines),
// and leaves every other line as it stood: line ends, comments, lines of no
// known kind, values of other kinds with their continuation lines, and the
// sections of another hive.
struct HiveEditRow {
  const char* name;
  std::string before;
  platform::RegistryValue set;
  std::string after;
};

void PrintTo(const HiveEditRow& row, std::ostream* out) { *out << row.name; }

const std::string kCrLfHive =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\r\n\r\n"
    "; a comment\r\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\tovira]\r\n"
    "@=\"URL:tovira\"\r\n"
    "\"bin\"=hex:00,01,02,\\\r\n"
    "  03,04\r\n"
    "\"odd\"=\r\r\n"
    "a line of no known kind\r\n"
    "\"URL Protocol\"=\"old\"\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Elsewhere]\r\n"
    "\"x\"=\"y\"\r\n";

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// Headers with blanks, tabs or carriage returns after the bracket.
const std::string kTrailingBlankHive = Replaced(kCrLfHive, "tovira]\r\n", "tovira] \r\n");
const std::string kTrailingTabsHive = Replaced(kCrLfHive, "tovira]\r\n", "tovira]\t \t\r\r\n");

class PelliqRegistryEdit : public PelliqRegistryStore,
                           public testing::WithParamInterface<HiveEditRow> {};

TEST_P(PelliqRegistryEdit, OnlyTheValueSetChanges) {
  const HiveEditRow& row = GetParam();
  std::filesystem::create_directories(dir_.path() + "/tovira/registry");
  const std::string file = dir_.path() + "/tovira/registry/HKEY_LOCAL_MACHINE.reg";
  ASSERT_TRUE(zv_test::WriteFile(file, row.before));
  ASSERT_TRUE(RegistrySetValues(RegistryHive::kLocalMachine, {row.set}));
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE.reg"), row.after);
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, row.set.key, row.set.name), row.set.data);
  // Set again, it stands as it is.
  ASSERT_TRUE(RegistrySetValues(RegistryHive::kLocalMachine, {row.set}));
  EXPECT_EQ(HiveText("HKEY_LOCAL_MACHINE.reg"), row.after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PelliqRegistryEdit,
    testing::Values(
        HiveEditRow{"ValueOfTheKey", kCrLfHive,
                    {"SOFTWARE\\Classes\\tovira", "url protocol", "new"},
                    Replaced(kCrLfHive, "\"URL Protocol\"=\"old\"", "\"URL Protocol\"=\"new\"")},
        HiveEditRow{"ValueOfAnotherKind", kCrLfHive,
                    {"SOFTWARE\\Classes\\tovira", "BIN", "text"},
                    Replaced(kCrLfHive, "\"bin\"=hex:00,01,02,\\\r\n  03,04", "\"bin\"=\"text\"")},
        HiveEditRow{"NewValue", kCrLfHive,
                    {"SOFTWARE\\Classes\\tovira", "Extra", "e"},
                    Replaced(kCrLfHive, "\"URL Protocol\"=\"old\"\r\n",
                             "\"URL Protocol\"=\"old\"\r\n\"Extra\"=\"e\"\r\n")},
        HiveEditRow{"NewKey", kCrLfHive,
                    {"SOFTWARE\\Classes\\other", "", "o"},
                    kCrLfHive + "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\other]\r\n@=\"o\"\r\n"},
        // Found by fuzzing: the raw line kept both its carriage returns.
        HiveEditRow{"CarriageReturnsAtTheEnd", "[HKEY_LOCAL_MACHINE\\]\n@=\r\r",
                    {"S", "", ""},
                    "[HKEY_LOCAL_MACHINE\\]\n@=\r\r\n\n[HKEY_LOCAL_MACHINE\\S]\n@=\"\"\n"},
        // A header with blanks, tabs or carriage returns after its bracket
        // starts its section: its values are its own, not the last section's.
        HiveEditRow{"ValueUnderAHeaderWithATrailingBlank", kTrailingBlankHive,
                    {"SOFTWARE\\Classes\\tovira", "url protocol", "new"},
                    Replaced(kTrailingBlankHive, "\"URL Protocol\"=\"old\"",
                             "\"URL Protocol\"=\"new\"")},
        HiveEditRow{"ValueBeforeAHeaderWithTabsAndCarriageReturns", kTrailingTabsHive,
                    {"SOFTWARE\\Classes", "URL Protocol", "c"},
                    Replaced(kTrailingTabsHive, "; a comment\r\n",
                             "; a comment\r\n\"URL Protocol\"=\"c\"\r\n")},
        // A continuation that runs to the end of the file does not take the
        // new line in.
        HiveEditRow{"ContinuationAtTheEnd", "[HKEY_LOCAL_MACHINE\\K]\n\"bin\"=hex:00,\\",
                    {"K", "v", "1"},
                    "[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"1\"\n\"bin\"=hex:00,\\"}),
    [](const testing::TestParamInfo<HiveEditRow>& info) { return std::string(info.param.name); });

TEST_F(PelliqRegistryStore, RefusesUnusableKeysWithoutWriting) {
  for (const char* bad : {"", "\\", "a\\\\b", "a\nb"})
    EXPECT_FALSE(RegistrySetValues(RegistryHive::kCurrentUser, {{bad, "", "x"}})) << bad;
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/tovira/registry/HKEY_CURRENT_USER.reg"));
}

// A hive file far larger than any store is left alone, not read whole.
TEST_F(PelliqRegistryStore, OversizedHiveIsNeitherReadNorReplaced) {
  const std::string file = dir_.path() + "/tovira/registry/HKEY_LOCAL_MACHINE.reg";
  std::filesystem::create_directories(dir_.path() + "/tovira/registry");
  std::ofstream(file) << "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\A]\n@=\"x\"\n";
  std::filesystem::resize_file(file, (16u << 20) + 1);  // sparse
  EXPECT_FALSE(RegistrySetValues(RegistryHive::kLocalMachine, {{"A", "", "y"}}));
  EXPECT_EQ(RegistryGetValue(RegistryHive::kLocalMachine, "A", ""), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(file), (16u << 20) + 1);
}

TEST_F(PelliqRegistryStore, KeepsForeignContentAndConcurrentWrites) {
  std::filesystem::create_directories(dir_.path() + "/tovira/registry");
  std::ofstream(dir_.path() + "/tovira/registry/HKEY_CURRENT_USER.reg")
      << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Kept]\r\n"
         "\"v\"=\"1\"\r\n\"bin\"=hex:00,01\r\n";
  auto writer = [](char tag) {
    for (int i = 0; i < 25; ++i)
      EXPECT_TRUE(RegistrySetValues(
          RegistryHive::kCurrentUser,
          {{std::string("Keys\\") + tag + std::to_string(i), "n", std::to_string(i)}}));
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  EXPECT_EQ(RegistryGetValue(RegistryHive::kCurrentUser, "Kept", "v"), "1");
  // Values of other kinds are written back as they stood, never read as text.
  EXPECT_NE(HiveText("HKEY_CURRENT_USER.reg").find("\r\n\"bin\"=hex:00,01\r\n"), std::string::npos);
  EXPECT_EQ(RegistryGetValue(RegistryHive::kCurrentUser, "Kept", "bin"), std::nullopt);
  ASSERT_TRUE(RegistrySetValues(RegistryHive::kCurrentUser, {{"Kept", "BIN", "text now"}}));
  EXPECT_EQ(RegistryGetValue(RegistryHive::kCurrentUser, "Kept", "bin"), "text now");
  for (char tag : {'a', 'b'})
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(RegistryGetValue(RegistryHive::kCurrentUser,
                                 std::string("Keys\\") + tag + std::to_string(i), "n"),
                std::to_string(i));
}

}  // namespace
