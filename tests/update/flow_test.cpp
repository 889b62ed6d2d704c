// The updater's flow without a window: what the arguments ask for, the steps
// of the progress bar, and what is started once an update is done.
#include "Update/update_flow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "update/update_env.h"

namespace {

// A private HOME for the whole process, set before anything reads it.
const update_test::TempDir& g_home = update_test::ProcessHome("update-flow");

TEST(UpdateFlow, ArgumentsNameOneUpdateOrSayWhyNot) {
  const struct {
    std::vector<std::string> args;
    update_flow::Kind kind;
    const char* refusal;
  } rows[] = {
      {{}, update_flow::kNone, "cmdlist empty."},
      {{"update_little_version"}, update_flow::kNone, "cmdlist size < 2."},
      {{"update_little_version", "2.3."}, update_flow::kNone, "version is no dotted version."},
      {{"update_little_version", "2.3.9\nversion=9"}, update_flow::kNone, "version is no dotted version."},
      {{"update_big_version", "http://h/s.exe"}, update_flow::kNone, "cmdlist size < 3"},
      {{"update_all", "2.3.9"}, update_flow::kNone, "unknown command update_all"},
      {{"update_little_version", "2.3.9"}, update_flow::kLittle, ""},
      {{"update_big_version", "http://h/s.exe", "12abc"}, update_flow::kBig, ""},
  };
  for (const auto& row : rows) {
    const update_flow::Request request = update_flow::ParseRequest(row.args);
    EXPECT_EQ(request.kind, row.kind) << row.refusal;
    EXPECT_EQ(request.refusal, row.refusal);
  }
  const update_flow::Request little = update_flow::ParseRequest({"update_little_version", "2.3.9"});
  EXPECT_EQ(little.version, "2.3.9");
  const update_flow::Request big = update_flow::ParseRequest({"update_big_version", "http://h/s.exe", "42"});
  EXPECT_EQ(big.url, "http://h/s.exe");
  EXPECT_EQ(big.size, "42");
  EXPECT_EQ(big.digest, "");
  const std::string sha(64, 'e');
  EXPECT_EQ(update_flow::ParseRequest({"update_big_version", "http://h/s.exe", "42", sha}).digest, sha);
}

// An installer is held to its digest as the standard tools give it, in
// either case; without a usable digest it never matches.
TEST(UpdateFlow, InstallerMatchesOnlyItsDigest) {
  const std::string path = g_home.File("digest-installer");
  ASSERT_TRUE(update_test::WriteFile(path, "#!/bin/sh\nexit 0\n"));
  const auto Tool = [&](const char* tool) {
    const std::string out = update_test::Capture(std::string(tool) + " " + update_test::ShellQuote(path));
    return out.substr(0, out.find(' '));
  };
  const std::string sha = Tool("sha256sum");
  const std::string md5 = Tool("md5sum");
  ASSERT_EQ(sha.size(), 64u);
  ASSERT_EQ(md5.size(), 32u);
  std::string sha_upper = sha;
  for (char& c : sha_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& good : {sha, sha_upper, md5}) EXPECT_TRUE(update_flow::InstallerMatchesDigest(path, good));
  std::string other = sha;
  other[10] = other[10] == '0' ? '1' : '0';
  for (const std::string& bad : {other, std::string(32, '0'), std::string(), sha.substr(0, 40), sha + "0"})
    EXPECT_FALSE(update_flow::InstallerMatchesDigest(path, bad)) << bad;
  EXPECT_FALSE(update_flow::InstallerMatchesDigest(g_home.File("missing"), sha));
}

TEST(UpdateFlow, InstallerSizeAndVersionRules) {
  const struct {
    const char* text;
    int64_t size;
  } sizes[] = {{"2147483647", 2147483647}, {"0", 0}};  // 0: the size is found out first
  int64_t size = -1;
  for (const auto& row : sizes) {
    EXPECT_TRUE(update_flow::ParseInstallerSize(row.text, &size)) << row.text;
    EXPECT_EQ(size, row.size) << row.text;
  }
  for (const char* bad : {"", "00", "-5", "12abc", "2147483648", "+7", "0x10"}) {
    EXPECT_FALSE(update_flow::ParseInstallerSize(bad, &size)) << bad;
  }
  EXPECT_TRUE(update_flow::IsDottedVersion("10.0.1"));
  EXPECT_FALSE(update_flow::IsDottedVersion("1..2"));
  // The version must fit novaq's record field.
  EXPECT_FALSE(update_flow::IsDottedVersion(std::string(200, '1')));
}

// The bar follows whole percents above 5, each at least one more than the last.
TEST(UpdateFlow, ProgressSteps) {
  const struct {
    int32_t expected, so_far;
    int last;
    int want;  // -1: the bar stays
  } rows[] = {
      {10000000, 400000, 0, -1},  {10000000, 700000, 0, 7},      {10000000, 750000, 7, -1},
      {0, 5000, 7, -1},           {-1, 5000, 7, -1},             {10000000, 4000000, 7, 40},
      {10000000, 20000000, 40, 100}, {10000000, -5, 40, -1},
  };
  for (const auto& row : rows) {
    const std::optional<int> got = update_flow::NextPercent(row.expected, row.so_far, row.last);
    EXPECT_EQ(got.value_or(-1), row.want) << row.expected << " " << row.so_far << " " << row.last;
  }
}

// A finished big update removes novaq's database and starts the installer
// only when it has exactly the announced size, or when none was announced.
TEST(UpdateFlow, InstallerStartsOnlyWhenWhole) {
  const std::string database = update_flow::DatabasePath();
  ASSERT_FALSE(database.empty());
  const std::string marker = g_home.File("installer-ran");
  const std::string script = "#!/bin/sh\necho ran > " + update_test::ShellQuote(marker) + "\n";
  const std::string setup = update_flow::SetupFilePath();
  ASSERT_TRUE(update_test::WriteFile(setup, script, 0600));

  std::filesystem::create_directories(std::filesystem::path(database).parent_path());
  ASSERT_TRUE(update_test::WriteFile(database, "db"));
  EXPECT_FALSE(update_flow::FinishUpdate(update_flow::kBig, int64_t(script.size()) + 1));
  EXPECT_FALSE(update_test::FileExists(database));

  for (const int64_t announced : {int64_t(script.size()), int64_t{0}}) {
    std::filesystem::remove(marker);
    EXPECT_TRUE(update_flow::FinishUpdate(update_flow::kBig, announced)) << announced;
    EXPECT_TRUE(update_test::WaitUntil([&] { return update_test::ReadFile(marker) == "ran\n"; },
                                        std::chrono::seconds(20)))
        << announced;
  }
  EXPECT_EQ(update_test::FileMode(setup), 0700u);
  EXPECT_FALSE(update_flow::FinishUpdate(update_flow::kNone, int64_t(script.size())));
}

}  // namespace
