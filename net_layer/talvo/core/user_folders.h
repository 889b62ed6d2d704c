// talvo's user-data folder ("ZarvikFiles" in the Documents folder) and its
// "debuglogs" folder, folder and path helpers, code-page conversions to and
// from UTF-16, and the date-time and tick helpers of the session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace talvo {

// Both are made on first use (mode 0700), kept for the process and end
// with a separator. The user-data folder is platform::DataFolder's
// "ZarvikFiles", the rule pelliq and novaq share.
const char* GetUserDataFolder();
const char* GetDebugLogFolder();

bool IsVistaOrLater();  // always true here
bool IsDirectory(const char* path);
// Copy with blanks trimmed and one trailing separator removed (a root keeps it).
char* NormalizeDirPath(const char* path, char* out, size_t out_size);
bool MakeDir(const char* path);
// Creates every folder level of path below base (path begins with base).
bool CreateFoldersBelow(const char* path, const char* base);
// From the last "." (included) to the end; "" without a dot.
char* GetFileExt(const char* name, char* out, size_t out_size);

void AnsiToWide(std::u16string& out, const std::string& in);
void Utf8ToWide(std::u16string& out, const std::string& in);
void WideToAnsi(std::string& out, const std::u16string& in);
void WideToUtf8(std::string& out, const std::u16string& in);

// Value of the n-th (from 1) run of decimal digits, read from its first 29
// digits and clamped; 0 when there is none. Counted from 1 over the runs,
// where the utility library's GetNumberField counts from 0 with an empty
// field before a leading non-digit; both rest on common::DigitRunValue.
int GetNumberField(const char* text, int n);
int GetYearField(const char* text);
int GetMonthField(const char* text);
int GetDayField(const char* text);
int GetHourField(const char* text);
int GetMinuteField(const char* text);
int GetSecondField(const char* text);
// Local date and time text -> seconds since 1970 (-1 when not representable).
int64_t ParseTimeText(const char* text);
// "%04d-%02d-%02d %02d:%02d:%02d"; "0000-00-00 00:00:00" for 0. out >= 20 bytes.
char* FormatTime64(int64_t t, char* out);
// Millisecond tick count (32 bits, wraps like GetTickCount).
uint32_t TickNow();
// More than n ms since start, modulo 2^32.
bool TickElapsed(uint32_t start, uint32_t n);
bool TickElapsedAt(uint32_t start, uint32_t n, uint32_t now);
bool IsBigEndianHost();
bool NetworkBeAlive();

}  // namespace talvo
