// Status, StatusOr and the export guard.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/status/export_guard.h"
#include "platform/status/status.h"

namespace {

using platform::GuardExport;
using platform::Status;
using platform::StatusOr;

// Collect is handed over as a plain function with no state, so its lines land in this global;
// ExportGuardTest empties it before each test, so the counts and comparisons below see only that
// test's lines.
std::vector<std::string> g_lines;
void Collect(const std::string& line) { g_lines.push_back(line); }

class ExportGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { g_lines.clear(); }
};

TEST(StatusTest, CarriesCodeAndTextAndContext) {
  Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), 0);
  // Context puts its text in front of the message with ": ", so "no such file" under "open a.mp4"
  // reads "open a.mp4: no such file", and the code 2 is kept.
  Status failed = Status::Error("no such file", 2).Context("open a.mp4");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.code(), 2);
  EXPECT_EQ(failed.message(), "open a.mp4: no such file");
  // 0 would read as success.
  EXPECT_EQ(Status::Error("x", 0).code(), Status::kFailed);
  // An ok status where a value belongs is a failure, not an empty value.
  StatusOr<int> slip = Status::Ok();
  EXPECT_FALSE(slip.ok());
  StatusOr<std::string> value = std::string("v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "v");
  EXPECT_EQ(StatusOr<int>(Status::Error("e")).value_or(7), 7);
}

TEST_F(ExportGuardTest, ValueStatusAndExceptionEachGiveTheExportsReturn) {
  // A plain value and a StatusOr holding a value both come back as they are, and neither writes a
  // line.
  EXPECT_EQ(GuardExport(&Collect, "Get", -1, [] { return 5; }), 5);
  EXPECT_EQ(GuardExport(&Collect, "Get", -1, [] { return StatusOr<int>(6); }), 6);
  EXPECT_TRUE(g_lines.empty());

  // Each failure path returns the fallback -1 and writes one "<name> failed: <text>" line; a
  // thrown value that is not a standard exception, such as the int 3, is reported as "unknown
  // exception".
  EXPECT_EQ(GuardExport(&Collect, "Get", -1, [] { return StatusOr<int>(Status::Error("gone")); }), -1);
  EXPECT_EQ(GuardExport(&Collect, "Get", -1, []() -> int { throw std::runtime_error("boom"); }), -1);
  EXPECT_EQ(GuardExport(&Collect, "Get", -1, []() -> int { throw 3; }), -1);
  EXPECT_EQ(g_lines, (std::vector<std::string>{"Get failed: gone", "Get failed: boom",
                                               "Get failed: unknown exception"}));
}

// Without a value the guard returns true on success, whether the body returns nothing or an ok
// Status, and false on an error Status or an exception.
TEST_F(ExportGuardTest, ExportsWithoutAValue) {
  bool ran = false;
  EXPECT_TRUE(GuardExport(&Collect, "Stop", [&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(GuardExport(&Collect, "Stop", [] { return Status::Ok(); }));
  EXPECT_FALSE(GuardExport(&Collect, "Stop", [] { return Status::Error("busy"); }));
  EXPECT_FALSE(GuardExport(&Collect, "Stop", [] { throw std::bad_alloc(); }));
  // Only the error Status and the bad_alloc write lines, so four calls leave two.
  ASSERT_EQ(g_lines.size(), 2u);
  EXPECT_EQ(g_lines[0], "Stop failed: busy");
  // A log that throws loses its line and nothing escapes.
  EXPECT_EQ(GuardExport([](const std::string&) { throw std::runtime_error("full"); }, "Get", 0,
                        []() -> int { throw std::runtime_error("x"); }),
            0);
}

}  // namespace
