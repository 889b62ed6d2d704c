// Process helpers: single-instance lock, administrator rights, crash dumps.
#include "common/process_utils.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "common/data_folders.h"
#include "common/logging.h"
#include "common/path_utils.h"
#include "platform/crash/crash.h"
#include "platform/folders/folders.h"
#include "platform/instance_lock/instance_lock.h"
#include "platform/process/process.h"

namespace common {

namespace {

std::mutex g_instance_mutex;
std::optional<platform::InstanceLock> g_instance_lock;

constexpr const char* kElevator = "pkexec";

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program file itself: a name is looked up in PATH, a path made
// absolute (pkexec starts it from another folder); empty when it is no
// executable file.
std::string ProgramFile(std::string_view program) {
  if (program.empty()) return {};
  if (program.find('/') != std::string_view::npos) {
    std::error_code ec;
    const std::string path = std::filesystem::absolute(std::string(program), ec).string();
    return !ec && IsExecutableFile(path) ? path : std::string();
  }
  const char* folders = std::getenv("PATH");
  std::string_view rest = folders != nullptr ? folders : "";
  for (;;) {
    const size_t colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const std::string path = std::string(folder) + "/" + std::string(program);
      if (IsExecutableFile(path)) return path;
    }
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

namespace detail {

std::vector<std::string> SplitCommandLine(std::string_view text) {
  std::vector<std::string> args;
  std::string current;
  bool in_argument = false;
  bool quoted = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\') {
      size_t slashes = 0;
      while (i < text.size() && text[i] == '\\') ++slashes, ++i;
      if (i < text.size() && text[i] == '"') {
        // 2n backslashes before a quote are n; 2n + 1 are n and the quote.
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(slashes, '\\');
      }
      in_argument = true;
    } else if (c == '"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
        current += '"';
        i += 2;
      } else {
        quoted = !quoted;
        ++i;
      }
      in_argument = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_argument) args.push_back(std::move(current));
      current.clear();
      in_argument = false;
      ++i;
    } else {
      current += c;
      in_argument = true;
      ++i;
    }
  }
  if (in_argument) args.push_back(std::move(current));
  return args;
}

std::optional<std::vector<std::string>> RunAsAdminCommand(std::string_view program,
                                                          std::string_view parameters,
                                                          bool elevated) {
  const std::string file = ProgramFile(program);
  if (file.empty()) {
    ZLOG_ERROR << "no program to run: " << program;
    return std::nullopt;
  }
  std::vector<std::string> argv;
  if (!elevated) {
    const std::string elevator = ProgramFile(kElevator);
    if (elevator.empty()) {
      ZLOG_ERROR << "pkexec is not installed: " << file << " cannot run with administrator rights";
      return std::nullopt;
    }
    argv.push_back(elevator);
  }
  argv.push_back(file);
  for (std::string& arg : SplitCommandLine(parameters)) argv.push_back(std::move(arg));
  return argv;
}

}  // namespace detail

InstanceMutex AcquireInstanceMutex(const char* name) {
  if (name == nullptr || *name == '\0') {
    ZLOG_ERROR << "single-instance lock without a name";
    return InstanceMutex::kUnavailable;
  }
  std::lock_guard<std::mutex> guard(g_instance_mutex);
  // The data folder is only the fallback for a missing runtime folder; do not
  // resolve (and create) it when it is not needed.
  bool have_runtime_dir = !platform::RuntimeDir().empty();
  platform::InstanceLock lock(name, have_runtime_dir ? std::string() : GetDataDir());
  if (lock.held_elsewhere()) return InstanceMutex::kHeldElsewhere;
  if (!lock.held()) {
    ZLOG_ERROR << "single-instance lock " << name << " unavailable: " << lock.failure();
    return InstanceMutex::kUnavailable;
  }
  g_instance_lock = std::move(lock);
  return InstanceMutex::kAcquired;
}

void ReleaseInstanceMutex() {
  std::lock_guard<std::mutex> guard(g_instance_mutex);
  g_instance_lock.reset();
}

bool RunAsAdmin(const char* program, const char* parameters) {
  const auto argv = detail::RunAsAdminCommand(program != nullptr ? program : "",
                                              parameters != nullptr ? parameters : "",
                                              IsProcessElevated());
  if (!argv) return false;
  if (!platform::SpawnDetached(argv->front(), {argv->begin() + 1, argv->end()})) {
    ZLOG_ERROR << "could not start " << argv->front();
    return false;
  }
  return true;
}

bool IsProcessElevated() { return geteuid() == 0; }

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
