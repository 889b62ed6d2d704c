// The library log: talvo's library log object, opened as novaq's daily
// "update" log, so that the file tasks' lines land in it too.
#include "novaq/novaq_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

#include "net_layer/talvo/core/debug_log.h"
#include "novaq/update_util.h"
#include "platform/folders/folders.h"

namespace novaq {

namespace {

std::once_flag g_log_once;
// Set once the library log exists; threads that never created it read the
// log only after seeing this.
std::atomic<bool> g_log_ready{false};

}  // namespace

void EnsureLibraryLog() {
  std::call_once(g_log_once, [] {
    const std::string log_target = GetDebugLogFolder() + "*update";
    talvo::InitLibraryLog(log_target.c_str(), "update");
    g_log_ready.store(true, std::memory_order_release);
    // The folders, this log's among them, were chosen without it.
    if (const std::string fault = platform::UserDirsFault(); !fault.empty()) {
      LogMessage("user folders file not read, the default folders are used: %s", fault.c_str());
    }
  });
}

void LogMessage(const char* format, ...) {
  char line[2048] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::shared_ptr<talvo::CDebugLog> log;
  if (g_log_ready.load(std::memory_order_acquire)) log = talvo::GetLibraryLog();
  talvo::WriteLogLine(log.get(), line, true);
}

}  // namespace novaq
