// Starting programs through posix_spawn and finding processes through /proc.
#include "platform/process/process.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

extern char** environ;

namespace platform {
namespace {

// Owns the spawn attributes and file actions for one call.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  bool attr_ok = false;
  bool actions_ok = false;
  SpawnSetup() {
    attr_ok = posix_spawnattr_init(&attr) == 0;
    actions_ok = posix_spawn_file_actions_init(&actions) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok) posix_spawnattr_destroy(&attr);
    if (actions_ok) posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // No thread to be had: the child stays a zombie until we exit.
  }
}

std::string BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The process state letter from /proc/<pid>/stat ('Z' for a zombie).
char ProcessState(const std::string& proc_dir) {
  std::ifstream in(proc_dir + "/stat");
  std::string stat;
  std::getline(in, stat);
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() ? stat[paren + 2] : '?';
}

}  // namespace

std::optional<pid_t> SpawnDetached(const std::string& program, const std::vector<std::string>& args,
                                   const std::string& working_dir) {
  if (program.empty()) return std::nullopt;
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  SpawnSetup setup;
  if (!setup.attr_ok || !setup.actions_ok) return std::nullopt;
  // A fresh session (the child outlives our terminal, as a Windows process
  // does), an empty signal mask, and default handling of the signals a
  // parent commonly ignores (ignored signals survive exec).
  sigset_t mask;
  sigemptyset(&mask);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU,
                  SIGUSR1, SIGUSR2, SIGALRM}) {
    sigaddset(&defaults, sig);
  }
  if (posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                                POSIX_SPAWN_SETSIGDEF) != 0 ||
      posix_spawnattr_setsigmask(&setup.attr, &mask) != 0 ||
      posix_spawnattr_setsigdefault(&setup.attr, &defaults) != 0) {
    return std::nullopt;
  }
  if (!working_dir.empty() &&
      posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str()) != 0) {
    return std::nullopt;
  }
  pid_t pid = -1;
  bool search_path = program.find('/') == std::string::npos;
  int rc = search_path
               ? posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ)
               : posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return std::nullopt;
  ReapInBackground(pid);
  return pid;
}

pid_t CurrentProcessId() { return getpid(); }

std::optional<std::string> ProcessExePath(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  while (true) {
    ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      static constexpr std::string_view kDeleted = " (deleted)";
      if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) {
        path.resize(path.size() - kDeleted.size());
      }
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<pid_t> FindProcessesByName(std::string_view name) {
  std::vector<pid_t> found;
  if (name.empty()) return found;
  // The kernel keeps at most 15 bytes of a process name.
  std::string_view comm_name = name.substr(0, 15);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (struct dirent* ent = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(ent->d_name, &end, 10);
    if (pid <= 0 || end == ent->d_name || *end != '\0') continue;
    std::string dir = std::string("/proc/") + ent->d_name;
    bool match = false;
    if (std::optional<std::string> exe = ProcessExePath(static_cast<pid_t>(pid))) {
      match = BaseName(*exe) == name;
    }
    if (!match) {
      // Another user's process, or a script whose interpreter is the exe.
      std::ifstream in(dir + "/comm");
      std::string comm;
      match = std::getline(in, comm) && comm == comm_name;
    }
    if (match && ProcessState(dir) != 'Z') found.push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  return found;
}

bool IsProcessElevated() { return geteuid() == 0; }

}  // namespace platform
