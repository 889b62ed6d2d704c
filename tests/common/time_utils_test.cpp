// Clock helpers, with the time zone pinned to Asia/Shanghai (UTC+8, no DST).
#include "common/time_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

namespace common {
namespace {

class TimeUtils : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
};

// 2018-08-22 10:30:05 in Shanghai.
constexpr int64_t kSample = 1534905005;

TEST_F(TimeUtils, NumberFields) {
  struct Row {
    const char* text;
    int n;
    int value;
  } rows[] = {
      {"2018-08-22 10:30:05", 0, 2018}, {"2018-08-22 10:30:05", 1, 8},
      {"2018-08-22 10:30:05", 5, 5},    {"2018-08-22 10:30:05", 6, 0},
      {"x2.1", 0, 0},                   {"x2.1", 1, 2},
      {"x2.1", 2, 1},                   {"   7", 0, 7},
      {"", 0, 0},                       {"99999999999999999999999999999999999", 0, 2147483647},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(GetNumberField(row.text, row.n), row.value) << row.text << " " << row.n;
  }
  EXPECT_EQ(GetNumberField(nullptr, 0), 0);
  // Only the first 31 digits of a field count; only 65536 characters are read.
  EXPECT_EQ(GetNumberField((std::string(31, '0') + "123").c_str(), 0), 0);
  EXPECT_EQ(GetNumberField(("1 " + std::string(65530, ' ') + "2 3").c_str(), 1), 2);
  EXPECT_EQ(GetNumberField(("1 " + std::string(65540, ' ') + "2").c_str(), 1), 0);
  EXPECT_EQ(TextDateAsYmd("2018-8-22"), 20180822);
  EXPECT_EQ(TextTimeAsHms("2018-08-22 09:30:15"), 93015);
}

TEST_F(TimeUtils, DatesAndTimes) {
  EXPECT_EQ(YmdToTime(20180822), 1534867200);
  struct Row {
    int ymd;
    int64_t t;
  } invalid[] = {{18990101, -1}, {30010101, -1}, {20181301, -1}, {20180100, -1},
                 {19600101, -1}, {20180832, -1}};
  for (const auto& row : invalid) EXPECT_EQ(YmdToTime(row.ymd), row.t) << row.ymd;
  EXPECT_EQ(TimeToYmd(kSample), 20180822);
  EXPECT_EQ(ParseDateTimeText("2018-08-22 10:30:05"), kSample);
  const char* bad[] = {"2018-08-22 24:00:00", "2018-13-01 00:00:00", "1899-01-01 0:0:0",
                       "2018-08-22 10:60:00", "garbage"};
  for (const char* text : bad) EXPECT_EQ(ParseDateTimeText(text), -1) << text;
  EXPECT_EQ(ParseDateTimeText(nullptr), -1);
}

TEST_F(TimeUtils, Formatting) {
  char buffer[20];
  EXPECT_STREQ(FormatTimeText(kSample, buffer, sizeof(buffer)), "2018-08-22 10:30:05");
  EXPECT_STREQ(FormatYmdHms(20180822, 93015, buffer, sizeof(buffer)), "2018-08-22 09:30:15");
  // Small buffers are cut, never overrun.
  for (size_t size = 1; size < 21; ++size) {
    std::unique_ptr<char[]> exact(new char[size]);
    FormatTimeText(kSample, exact.get(), size);
    EXPECT_EQ(std::string(exact.get()), std::string("2018-08-22 10:30:05").substr(0, size - 1));
    FormatNowText(exact.get(), size);
    EXPECT_EQ(strlen(exact.get()), std::min<size_t>(size - 1, 19));
    FormatYmdHms(20180822, 93015, exact.get(), size);
    EXPECT_EQ(strlen(exact.get()), std::min<size_t>(size - 1, 19));
  }
  EXPECT_EQ(FormatNow(nullptr, 20), nullptr);
}

TEST_F(TimeUtils, NowAgreesWithTheClock) {
  int64_t before = time(nullptr);
  int64_t now = GetCurrentTime64();
  int ymd = TodayAsYmd();
  int hms = NowAsHms();
  int64_t after = time(nullptr);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  EXPECT_TRUE(ymd == TimeToYmd(before) || ymd == TimeToYmd(after));
  EXPECT_GE(hms, 0);
  EXPECT_LT(hms, 240000);
  char text[20];
  FormatNowText(text, sizeof(text));
  int text_ymd = TextDateAsYmd(text);
  EXPECT_TRUE(text_ymd == TimeToYmd(before) || text_ymd == TimeToYmd(after + 1)) << text;
}

TEST_F(TimeUtils, TickTimeouts) {
  uint64_t now = TickCountNow();
  EXPECT_LT(now, uint64_t{1} << 32);
  EXPECT_FALSE(IsTickTimeout(now, 60000));
  EXPECT_TRUE(IsTickTimeout(now > 100000 ? now - 100000 : 0, 50));
  // A start beyond now means the counter wrapped: timed out.
  EXPECT_TRUE(IsTickTimeout(now + 100000, 1000000));
}

}  // namespace
}  // namespace common
