// Clock helpers: local dates and times as integers and texts, tick counts.
#include "common/time_utils.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "common/text_utils.h"
#include "platform/clock/clock.h"

namespace common {

namespace {

// Shared by FormatNow and FormatTimeText, so both write the same layout.
constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";
// Caps how far GetNumberField reads. A longer text is treated as ending after 65536 bytes.
constexpr size_t kMaxScannedChars = 65536;
// Passed to DigitRunValue as the digit limit for one field.
constexpr size_t kMaxFieldDigits = 31;

// mktime of a broken-down local time built from zero (daylight saving off).
// Times before 1970 give -1.
int64_t MakeLocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm;
  memset(&tm, 0, sizeof(tm));
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = 0;
  // mktime normalises out-of-range fields. The callers check each field only against 1-31 for the
  // day, so YmdToTime(20180231) gives local midnight of 2018-03-03.
  time_t t = mktime(&tm);
  // mktime reports failure as -1. Here -1 also covers every negative result.
  if (t < 0) return -1;
  return static_cast<int64_t>(t);
}

// Composes a*10000 + b*100 + c with wrap-around instead of overflow.
int Compose(int a, int b, int c) {
  // The sum is done in unsigned arithmetic so that a wrap is defined. Compose(2018, 8, 22) =
  // 20180000 + 800 + 22 = 20180822.
  unsigned v = static_cast<unsigned>(a) * 10000u + static_cast<unsigned>(b) * 100u +
               static_cast<unsigned>(c);
  return static_cast<int>(v);
}

}  // namespace

uint64_t TickCountNow() { return static_cast<uint64_t>(platform::TickCount()); }

bool IsTickTimeout(uint64_t start, uint64_t timeout_ms) {
  uint64_t now = TickCountNow();
  // Worked example with start 1000 and timeout 500. At now 1400 the result is false, at now 1600
  // it is true, and at now 900 (the counter wrapped) start <= now fails, so it is true.
  return !(start <= now && now - start <= timeout_ms);
}

int64_t GetCurrentTime64() { return platform::UnixTimeNow(); }

int TodayAsYmd() { return platform::LocalYmd(GetCurrentTime64()); }

int NowAsHms() { return platform::LocalHms(GetCurrentTime64()); }

// 0 stands for now, so the epoch second itself cannot be asked for.
int TimeToYmd(int64_t t) { return platform::LocalYmd(t == 0 ? GetCurrentTime64() : t); }

int64_t YmdToTime(int ymd) {
  int year = ymd / 10000;
  // 20180822 splits into 2018, 8 and 22.
  int month = ymd / 100 % 100;
  int day = ymd % 100;
  // Day 31 passes for every month; mktime then rolls it into the next month.
  if (year < 1900 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31) return -1;
  return MakeLocalTime(year, month, day, 0, 0, 0);
}

int GetNumberField(const char* text, int n) {
  if (text == nullptr || n < 0) return 0;
  const std::string_view scanned(text, strnlen(text, kMaxScannedChars));
  // Leading spaces are skipped only to see whether field 0 starts with a digit.
  const size_t first = scanned.find_first_not_of(' ');
  if (first == std::string_view::npos) return 0;
  // A leading non-digit closes an empty field 0: the runs then count from 1.
  const int run = IsDigitChar(scanned[first]) ? n : n - 1;
  return DigitRunValue(scanned, run, kMaxFieldDigits);
}

int TextDateAsYmd(const char* text) {
  // Fields are packed without range checks, so "2018-13-40" gives 20181340.
  return Compose(GetNumberField(text, 0), GetNumberField(text, 1), GetNumberField(text, 2));
}

int TextTimeAsHms(const char* text) {
  // Reads fields 3-5, so the date must come first. A bare "10:30:05" has its numbers in fields
  // 0-2.
  return Compose(GetNumberField(text, 3), GetNumberField(text, 4), GetNumberField(text, 5));
}

int64_t ParseDateTimeText(const char* text) {
  if (text == nullptr) return -1;
  int f[6];
  // Each call scans the text again from its start.
  for (int i = 0; i < 6; ++i) f[i] = GetNumberField(text, i);
  // Seconds stop at 59, so a leap second is rejected.
  if (f[0] < 1900 || f[0] > 3000 || f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 ||
      f[3] < 0 || f[3] > 23 || f[4] < 0 || f[4] > 59 || f[5] < 0 || f[5] > 59) {
    return -1;
  }
  return MakeLocalTime(f[0], f[1], f[2], f[3], f[4], f[5]);
}

char* FormatNow(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  std::string text = platform::FormatLocalTime(GetCurrentTime64(), kTimeFormat);
  return CopyStringBounded(buffer, text.c_str(), size);
}

char* FormatNowText(char* buffer, size_t size) { return FormatNow(buffer, size); }

char* FormatTimeText(int64_t t, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  std::string text = platform::FormatLocalTime(t, kTimeFormat);
  // An empty text from the platform formatter falls back to the current time.
  if (text.empty()) return FormatNow(buffer, size);
  return CopyStringBounded(buffer, text.c_str(), size);
}

char* FormatYmdHms(int ymd, int hms, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  // Values are not range-checked; 93015 is written as 09:30:15. snprintf cuts the text to size-1
  // bytes and always terminates it.
  snprintf(buffer, size, "%04d-%02d-%02d %02d:%02d:%02d", ymd / 10000, ymd / 100 % 100,
           ymd % 100, hms / 10000, hms / 100 % 100, hms % 100);
  return buffer;
}

}  // namespace common
