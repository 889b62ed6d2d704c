// Local crash reporter over the platform's fatal-signal dumps.
#include "platform/crashreport/crashreport.h"

#include <unistd.h>


#include "platform/crash/crash.h"
#include "platform/folders/folders.h"
#include "platform/sync/mutex.h"

namespace platform {
namespace {

// Written only after the handlers are installed, and read by CrashReportFolder on any thread, so
// both sides take the mutex.
Mutex g_mutex;
std::string g_folder GUARDED_BY(g_mutex);

// readlink does not add a terminating NUL, so one byte is kept free and the length it returns
// builds the string; on failure the name is "program", otherwise the part after the last '/'.
std::string ProgramName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "program";
  const std::string full(path, static_cast<size_t>(n));
  const size_t slash = full.rfind('/');
  return slash == std::string::npos ? full : full.substr(slash + 1);
}

}  // namespace

// The size check rejects a record whose layout differs from this one before any field past size is
// read.
int InstallCrashReporter(const CrashReportInstallInfo& info) {
  if (info.size != sizeof(CrashReportInstallInfo) || info.save_path == nullptr ||
      info.save_path[0] == '\0') {
    return -1;
  }
  std::string folder = info.save_path;
  if (!MakeDirTree(folder)) return -2;
  // save_path was checked to be non-empty, so back() is valid; the dump pattern is appended to
  // this folder.
  if (folder.back() != '/') folder += '/';
  if (!InstallFatalSignalDump(ProgramName(), folder, kCrashReportPattern)) return -3;
  // A failed install returns before this point, so the previously installed folder is kept.
  MutexLock hold(g_mutex);
  g_folder = folder;
  return 0;
}

std::string CrashReportFolder() {
  MutexLock hold(g_mutex);
  return g_folder;
}

}  // namespace platform
