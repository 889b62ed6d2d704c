// Process helpers: single-instance lock, crash dumps.
#include "common/process_utils.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "common/data_folders.h"
#include "common/path_utils.h"
#include "platform/crash/crash.h"
#include "platform/folders/folders.h"
#include "platform/instance_lock/instance_lock.h"

namespace common {

namespace {

std::mutex g_instance_mutex;
std::optional<platform::InstanceLock> g_instance_lock;

}  // namespace

bool AcquireInstanceMutex(const char* name) {
  if (name == nullptr || *name == '\0') return false;
  std::lock_guard<std::mutex> guard(g_instance_mutex);
  // The data folder is only the fallback for a missing runtime folder; do not
  // resolve (and create) it when it is not needed.
  bool have_runtime_dir = !platform::RuntimeDir().empty();
  platform::InstanceLock lock(name, have_runtime_dir ? std::string() : GetDataDir());
  if (!lock.held()) return false;
  g_instance_lock = std::move(lock);
  return true;
}

void ReleaseInstanceMutex() {
  std::lock_guard<std::mutex> guard(g_instance_mutex);
  g_instance_lock.reset();
}

void WriteMiniDump(const char* folder, const char* name, const char* exception_text) {
  if (folder == nullptr || name == nullptr) return;
  const char* reason = exception_text;
  if (reason == nullptr) {
    printf("raising exception\r\n");
    fflush(stdout);
    reason = "breakpoint";
  }
  platform::WriteCrashDump(name, folder, reason);
}

bool RunWithCrashDump(const char* name, const std::function<void()>& body) {
  return platform::RunGuarded(name ? name : "", GetDebugLogsDir(), body);
}

}  // namespace common
