// The user-data folder rule, folder and path helpers, code pages and time.
#include "net_layer/talvo/core/user_folders.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "net_layer/talvo/core/text_utils.h"
#include "platform/clock/clock.h"
#include "platform/folders/folders.h"

namespace talvo {

namespace {

// Passed to DigitRunValue as the most digits read from one run.
constexpr size_t kMaxFieldDigits = 29;

// Filled once under the matching once_flag, so the returned pointers stay valid for the whole
// process.
char g_user_data_folder[600];
char g_debug_log_folder[600];
std::once_flag g_user_data_once;
std::once_flag g_debug_log_once;

// A MakeDir failure is ignored here. Later file opens in the folder fail instead.
void EnsureFolder(const char* path) {
  if (!IsDirectory(path)) MakeDir(path);
}

}  // namespace

// Concurrent first callers wait for the single initialisation, and every later call returns the
// same buffer.
const char* GetUserDataFolder() {
  std::call_once(g_user_data_once, [] {
    const std::string folder = platform::DataFolder(platform::kZarvikFiles);
    SafeStrCopy(g_user_data_folder, folder.c_str(), sizeof g_user_data_folder);
  });
  return g_user_data_folder;
}

const char* GetDebugLogFolder() {
  std::call_once(g_debug_log_once, [] {
    // Relies on the user-data folder ending with a separator. It is cut to 599 characters before
    // the separator is added, and the final copy is bounded by the buffer.
    std::string folder = std::string(GetUserDataFolder()) + "debuglogs";
    if (folder.size() > 599) folder.resize(599);
    EnsureFolder(folder.c_str());
    common::AppendPathSeparator(folder);
    SafeStrCopy(g_debug_log_folder, folder.c_str(), sizeof g_debug_log_folder);
  });
  return g_debug_log_folder;
}

bool IsVistaOrLater() { return true; }

// A trailing separator is stripped first, except on a root, so "dir/" is checked as the folder
// itself.
bool IsDirectory(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  char normal[500];
  size_t len = std::strlen(path);
  if (!common::IsRootPath(path) && (path[len - 1] == '/' || path[len - 1] == '\\')) {
    path = NormalizeDirPath(path, normal, sizeof normal);
  }
  struct stat status;
  return common::StatFile(path, &status) == 0 && S_ISDIR(status.st_mode);
}

char* NormalizeDirPath(const char* path, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return nullptr;
  SafeStrCopy(out, path, out_size);
  TrimSpaces(out);
  size_t len = std::strlen(out);
  // The separator after ':' is kept so a drive root like "C:\" stays intact, and a lone "/"
  // (length 1) is kept as well.
  if (len > 1 && (out[len - 1] == '/' || out[len - 1] == '\\') && out[len - 2] != ':') {
    out[len - 1] = '\0';
  }
  return out;
}

bool MakeDir(const char* path) { return path != nullptr && platform::MakeDir(path); }

// Both paths become forward-slashed with a trailing '/', and each prefix of path ending in '/'
// beyond base is made, outer before inner. With base "/a" and path "/a/b/c", "/a/b/" is made, then
// "/a/b/c/". MakeDir results are ignored and true is returned.
bool CreateFoldersBelow(const char* path, const char* base) {
  if (path == nullptr || base == nullptr) return true;
  char work[1024];
  char root[1024];
  // The copies are bounded one byte short of each buffer, leaving room for the '/' that strcat may
  // add.
  common::ReplaceAllToBuffer(path, "\\", "/", work, sizeof work - 1);
  common::ReplaceAllToBuffer(base, "\\", "/", root, sizeof root - 1);
  size_t len = std::strlen(work);
  if (len == 0 || work[len - 1] != '/') std::strcat(work, "/");
  size_t root_len = std::strlen(root);
  if (root_len == 0 || root[root_len - 1] != '/') std::strcat(root, "/");
  size_t k = std::strlen(root);
  len = std::strlen(work);
  // k starts past base, so the base's own levels are never created.
  while (k < len) {
    const char* slash = std::strchr(work + k, '/');
    if (slash == nullptr) break;
    size_t upto = size_t(slash - work) + 1;
    std::string level(work, upto);
    MakeDir(level.c_str());
    k = upto;
  }
  return true;
}

char* GetFileExt(const char* name, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return nullptr;
  out[0] = '\0';
  if (name == nullptr) return out;
  // The last dot anywhere counts, including one in a folder name: "dir.v/file" gives ".v/file".
  const char* dot = std::strrchr(name, '.');
  if (dot != nullptr) SafeStrCopy(out, dot, out_size);
  return out;
}

void AnsiToWide(std::u16string& out, const std::string& in) {
  common::MultiByteToWideText(common::kAnsiCodePage, in, out);
}
void Utf8ToWide(std::u16string& out, const std::string& in) {
  common::MultiByteToWideText(common::kUtf8CodePage, in, out);
}
void WideToAnsi(std::string& out, const std::u16string& in) {
  common::WideToMultiByteText(common::kAnsiCodePage, in, out);
}
void WideToUtf8(std::string& out, const std::u16string& in) {
  common::WideToMultiByteText(common::kUtf8CodePage, in, out);
}

// n counts from 1 here, while DigitRunValue takes a 0-based index.
int GetNumberField(const char* text, int n) {
  if (text == nullptr) return 0;
  return common::DigitRunValue(text, n - 1, kMaxFieldDigits);
}

int GetYearField(const char* text) { return GetNumberField(text, 1); }
int GetMonthField(const char* text) { return GetNumberField(text, 2); }
int GetDayField(const char* text) { return GetNumberField(text, 3); }
int GetHourField(const char* text) { return GetNumberField(text, 4); }
int GetMinuteField(const char* text) { return GetNumberField(text, 5); }
int GetSecondField(const char* text) { return GetNumberField(text, 6); }

// The first six digit runs are read as year, month, day, hour, minute and second, whatever
// separates them. A missing run reads 0, which mktime normalises. tm_isdst -1 lets mktime decide
// daylight saving, and years before 1970 give -1.
int64_t ParseTimeText(const char* text) {
  std::tm local{};
  local.tm_year = GetNumberField(text, 1) - 1900;
  local.tm_mon = GetNumberField(text, 2) - 1;
  local.tm_mday = GetNumberField(text, 3);
  local.tm_hour = GetNumberField(text, 4);
  local.tm_min = GetNumberField(text, 5);
  local.tm_sec = GetNumberField(text, 6);
  local.tm_isdst = -1;
  if (local.tm_year < 70) return -1;
  time_t t = std::mktime(&local);
  return t < 0 ? -1 : int64_t(t);
}

char* FormatTime64(int64_t t, char* out) {
  if (out == nullptr) return nullptr;
  // A time of 0 prints as all zeros rather than as the epoch.
  if (t == 0) {
    std::strcpy(out, "0000-00-00 00:00:00");
    return out;
  }
  std::tm local{};
  // If conversion fails, the zeroed tm prints as "1900-01-00 00:00:00".
  if (auto converted = platform::LocalTime(t)) local = *converted;
  char text[64];
  // Each modulo keeps its field within its width, so the text stays 19 characters, and the copy
  // limited to 20 takes them with the terminator.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", (local.tm_year + 1900) % 10000,
                (local.tm_mon + 1) % 100, local.tm_mday % 100, local.tm_hour % 100,
                local.tm_min % 100, local.tm_sec % 100);
  SafeStrCopy(out, text, 20);
  return out;
}

uint32_t TickNow() { return platform::TickCount(); }

// Unsigned subtraction survives wrap-around. With start 0xFFFFFF00 and now 0x100, 512 ms have
// passed, so n = 500 gives true. Exactly n gives false.
bool TickElapsedAt(uint32_t start, uint32_t n, uint32_t now) { return uint32_t(now - start) > n; }

bool TickElapsed(uint32_t start, uint32_t n) { return TickElapsedAt(start, n, TickNow()); }

bool IsBigEndianHost() { return false; }
bool NetworkBeAlive() { return true; }

}  // namespace talvo
