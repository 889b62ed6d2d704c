// The test support's reading of a program's dated logs: the files in the
// order they were written, by the day and time of day in their names, which
// are not padded (a roll at 9:30 is named before one at 10:15 only by value).
#include "dated_logs.h"

#include <gtest/gtest.h>

#include <string>

#include "temp_dir.h"
#include "test_files.h"

namespace {

TEST(DatedLogs, ReadsTheFilesInTheOrderTheyWereWritten) {
  test_support::TempDir dir("dated-logs");
  ASSERT_FALSE(dir.path().empty());
  // "<base><yyyymmdd>.txt", rolled "<base><yyyymmdd>.<hhmmss>.txt"; another
  // base's file is not read, and a name of no such form comes last.
  const struct {
    const char* name;
    const char* text;
  } files[] = {
      {"host20260306.5.txt", "5 past midnight\n"},
      {"host20260305.101500.txt", "10:15\n"},
      {"host20260305.93000.txt", "9:30\n"},
      {"host20260304.235959.txt", "the day before\n"},
      {"host20260303.txt", "a day without rolls\n"},
      {"host.old.txt", "no date\n"},
      {"other20260301.txt", "another log\n"},
  };
  for (const auto& file : files) ASSERT_TRUE(zv_test::WriteFile(dir / file.name, file.text));

  zv_test::DatedLogs logs(dir.path(), "host");
  EXPECT_EQ(logs.Since(),
            "a day without rolls\nthe day before\n9:30\n10:15\n5 past midnight\nno date\n");

  // After a mark, only what the files gained since, in the same order.
  logs.Mark();
  for (const char* name : {"host20260306.5.txt", "host20260305.93000.txt"})
    ASSERT_TRUE(zv_test::WriteFile(dir / name, zv_test::ReadFile(dir / name) + name + "\n"));
  ASSERT_TRUE(zv_test::WriteFile(dir / "host20260306.120000.txt", "noon\n"));
  EXPECT_EQ(logs.Since(), "host20260305.93000.txt\nhost20260306.5.txt\nnoon\n");
}

}  // namespace
