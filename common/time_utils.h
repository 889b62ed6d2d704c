// Clock helpers: local dates and times as integers and texts, parsing of
// date texts and millisecond tick counts for time-outs.
//
// Time values are 64-bit seconds since 1970 (UTC); dates are yyyymmdd
// integers (20180822), times of day hhmmss (93015 for 09:30:15).
#pragma once

#include <cstddef>
#include <cstdint>

namespace common {

// Milliseconds of a 32-bit monotonic tick counter widened to 64 bits (the
// upper half is 0, so it wraps after about 49.7 days).
uint64_t TickCountNow();
// False while start <= now <= start + timeout; true past it, or when the
// counter wrapped below start.
bool IsTickTimeout(uint64_t start, uint64_t timeout_ms);

int64_t GetCurrentTime64();
int TodayAsYmd();   // 0 when the local time cannot be had
int NowAsHms();
int TimeToYmd(int64_t t = 0);  // 0 = now
// Local midnight of yyyymmdd; -1 for an invalid date or one before 1970.
int64_t YmdToTime(int ymd);

// Number field n of a text: runs of digits, counted from 0; a text that
// starts with a non-digit has an empty field 0. "2018-08-22 10:30:05" has
// the fields 2018, 8, 22, 10, 30, 5.
int GetNumberField(const char* text, int n);
int TextDateAsYmd(const char* text);
int TextTimeAsHms(const char* text);
// Fields 0-5 as a local date and time; -1 when out of range.
int64_t ParseDateTimeText(const char* text);

// "%Y-%m-%d %H:%M:%S" (19 characters; 20 bytes suffice), bounded.
char* FormatNow(char* buffer, size_t size);        // "" when no local time
char* FormatNowText(char* buffer, size_t size);    // same as FormatNow
char* FormatTimeText(int64_t t, char* buffer, size_t size);  // now when t fails
char* FormatYmdHms(int ymd, int hms, char* buffer, size_t size);

}  // namespace common
