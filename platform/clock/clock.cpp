// Monotonic tick counts and local-time helpers.
#include "platform/clock/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

namespace platform {

// Whole seconds scaled to milliseconds plus nanoseconds truncated to milliseconds: 12 s and
// 999,999,999 ns give 12999.
std::uint64_t TickCount64() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

// Keeps only the low 32 bits, so the count wraps to 0 about every 49.7 days.
std::uint32_t TickCount() { return static_cast<std::uint32_t>(TickCount64()); }

void SleepMs(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::int64_t UnixTimeNow() { return static_cast<std::int64_t>(::time(nullptr)); }

// localtime_r fills the caller's tm, so threads do not share one static result.
std::optional<std::tm> LocalTime(std::int64_t unix_time) {
  time_t t = static_cast<time_t>(unix_time);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// strftime gives 0 when the text would not fit the 256 bytes, which yields an empty string.
std::string FormatLocalTime(std::int64_t unix_time, const char* format) {
  std::optional<std::tm> tm = LocalTime(unix_time);
  if (!tm || format == nullptr) return {};
  char buffer[256];
  size_t n = strftime(buffer, sizeof buffer, format, &*tm);
  return std::string(buffer, n);
}

// tm_year counts from 1900 and tm_mon from 0, hence the offsets.
int LocalYmd(std::int64_t unix_time) {
  std::optional<std::tm> tm = LocalTime(unix_time);
  return tm ? (tm->tm_year + 1900) * 10000 + (tm->tm_mon + 1) * 100 + tm->tm_mday : 0;
}

// 14:05:09 becomes 140509.
int LocalHms(std::int64_t unix_time) {
  std::optional<std::tm> tm = LocalTime(unix_time);
  return tm ? tm->tm_hour * 10000 + tm->tm_min * 100 + tm->tm_sec : 0;
}

}  // namespace platform
