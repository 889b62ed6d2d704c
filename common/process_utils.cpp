// Process helpers: elevated start, single-instance lock, crash dumps.
#include "common/process_utils.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/data_folders.h"
#include "common/path_utils.h"
#include "platform/crash/crash.h"
#include "platform/folders/folders.h"
#include "platform/instance_lock/instance_lock.h"
#include "platform/process/process.h"

namespace common {

namespace {

// Splits a parameter text at blanks; double quotes group blanks into one
// argument and are removed.
std::vector<std::string> SplitParameters(const char* parameters) {
  std::vector<std::string> args;
  if (parameters == nullptr) return args;
  std::string current;
  bool in_quotes = false;
  bool have = false;
  for (const char* p = parameters; *p; ++p) {
    if (*p == '"') {
      in_quotes = !in_quotes;
      have = true;
    } else if ((*p == ' ' || *p == '\t') && !in_quotes) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += *p;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

std::mutex g_instance_mutex;
std::optional<platform::InstanceLock> g_instance_lock;

}  // namespace

bool RunAsAdmin(const char* program, const char* parameters) {
  if (program == nullptr || *program == '\0') return false;
  std::vector<std::string> args = SplitParameters(parameters);
  if (platform::IsProcessElevated()) {
    return platform::SpawnDetached(program, args).has_value();
  }
  // pkexec asks the desktop's authentication agent, as the "runas" verb does.
  args.insert(args.begin(), program);
  return platform::SpawnDetached("pkexec", args).has_value();
}

bool IsProcessElevated() { return platform::IsProcessElevated(); }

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
