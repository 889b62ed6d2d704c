// Tick counts against CLOCK_MONOTONIC; local time helpers under a fixed TZ.
#include "platform/clock/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/test_util.h"

namespace {

TEST(Clock, TicksFollowMonotonicClock) {
  struct timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  std::uint64_t ticks = platform::TickCount64();
  std::uint32_t ticks32 = platform::TickCount();
  struct timespec after;
  clock_gettime(CLOCK_MONOTONIC, &after);
  std::uint64_t lo = before.tv_sec * 1000ULL + before.tv_nsec / 1000000;
  std::uint64_t hi = after.tv_sec * 1000ULL + after.tv_nsec / 1000000;
  EXPECT_GE(ticks, lo);
  EXPECT_LE(ticks, hi);
  // The 32-bit count is the 64-bit count modulo 2^32.
  EXPECT_GE(ticks32, static_cast<std::uint32_t>(lo));
  EXPECT_LE(ticks32, static_cast<std::uint32_t>(hi));
}

TEST(Clock, SleepLastsAtLeastTheTime) {
  std::uint64_t start = platform::TickCount64();
  platform::SleepMs(20);
  EXPECT_GE(platform::TickCount64() - start, 20u);
}

TEST(Clock, LocalTimeHelpers) {
  platform_test::ScopedEnv tz("TZ", "CST-8");
  tzset();
  // 2018-08-22 02:30:05 UTC is 10:30:05 in UTC+8.
  const std::int64_t t = 1534905005;
  EXPECT_EQ(platform::LocalYmd(t), 20180822);
  EXPECT_EQ(platform::LocalHms(t), 103005);
  EXPECT_EQ(platform::FormatLocalTime(t, "%Y-%m-%d %H:%M:%S"), "2018-08-22 10:30:05");
  ASSERT_TRUE(platform::LocalTime(t));
  EXPECT_EQ(platform::LocalTime(t)->tm_hour, 10);
  // Around midnight the date comes from local time, not UTC.
  EXPECT_EQ(platform::LocalYmd(1534953600 - 1), 20180822);  // 15:59:59 UTC, 23:59:59 local
  EXPECT_EQ(platform::LocalYmd(1534953600), 20180823);      // 16:00:00 UTC, midnight local
  EXPECT_EQ(platform::LocalHms(1534953600), 0);
  // A time far outside the calendar cannot be converted.
  EXPECT_FALSE(platform::LocalTime(INT64_MAX));
  EXPECT_EQ(platform::LocalYmd(INT64_MAX), 0);
  EXPECT_EQ(platform::FormatLocalTime(INT64_MAX, "%Y"), "");
  std::int64_t now = platform::UnixTimeNow();
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(time(nullptr)), 2.0);
}

}  // namespace
