// Monotonic tick counts, sleeping and local-time helpers.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32 like GetTickCount.
std::uint32_t TickCount();
// Milliseconds of CLOCK_MONOTONIC, 64-bit.
std::uint64_t TickCount64();
// Sleeps at least ms milliseconds.
void SleepMs(std::uint32_t ms);

// Seconds since 1970 (wall clock).
std::int64_t UnixTimeNow();
// Local broken-down time (localtime_r); nullopt when it cannot be converted.
std::optional<std::tm> LocalTime(std::int64_t unix_time);
// strftime of the local time; empty when it cannot be converted.
std::string FormatLocalTime(std::int64_t unix_time, const char* format);
// yyyymmdd and hhmmss of the local time (0 when it cannot be converted).
int LocalYmd(std::int64_t unix_time);
int LocalHms(std::int64_t unix_time);

}  // namespace platform
