// Starting programs through posix_spawn and finding processes through /proc.
#include "platform/process/process.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/sync/mutex.h"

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

// Reaps the children SpawnDetached starts, so that none stays a zombie. One
// thread, owned by this object, waits on a pidfd per child and on an eventfd
// that wakes it for new children and for the stop; the owner stops and joins
// it at process exit (or when a shared library holding it is unloaded).
// Children still running then are left to init. A child without a pidfd is
// polled every 200 ms instead.
class ChildReaper {
 public:
  static ChildReaper& Instance() {
    static ChildReaper reaper;
    return reaper;
  }

  void Add(pid_t pid) EXCLUDES(mutex_) {
    MutexLock guard(mutex_);
    if (owner_ != getpid()) ForgetParentState();
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    children_.push_back({pid, fd});
    if (thread_ == nullptr && wake_fd_ >= 0) {
      try {
        thread_ = new std::thread(&ChildReaper::Run, this);
        starting_ = true;
      } catch (...) {
        thread_ = nullptr;  // no thread to be had: children wait for our exit
      }
    }
    Wake();
  }

  ~ChildReaper() {
    std::thread* thread = nullptr;
    {
      MutexLock guard(mutex_);
      // A forked copy of this object has no thread of its own to join.
      if (owner_ != getpid()) return;
      stop_ = true;
      Wake();
      thread = thread_;
      thread_ = nullptr;
    }
    if (thread != nullptr) {
      thread->join();
      delete thread;
    }
    MutexLock guard(mutex_);
    for (const Child& child : children_)
      if (child.fd >= 0) close(child.fd);
    if (wake_fd_ >= 0) close(wake_fd_);
  }

 private:
  struct Child {
    pid_t pid;
    int fd;  // pidfd, -1 when the kernel gave none
  };

  ChildReaper() : owner_(getpid()), wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    pthread_atfork(&BeforeFork, &AfterFork, &AfterFork);
  }

  static void BeforeFork() NO_THREAD_SAFETY_ANALYSIS { Instance().PrepareFork(); }
  // Both sides of the fork release the lock PrepareFork left held.
  static void AfterFork() NO_THREAD_SAFETY_ANALYSIS { Instance().mutex_.Unlock(); }

  // A fork never copies the lock while the reaper thread holds it, nor a
  // reaper thread still starting: its start-up allocates outside the lock
  // (the thread library and a sanitizer's allocator), and a lock held there
  // would stay taken for good in the child. The lock stays held across the
  // fork; both sides release it.
  void PrepareFork() ACQUIRE(mutex_) {
    mutex_.Lock();
    while (starting_) started_.Wait(mutex_);
  }

  void Wake() REQUIRES(mutex_) {
    if (wake_fd_ < 0) return;
    uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
  }

  // In a forked child: the parent's thread and children are not ours.
  void ForgetParentState() REQUIRES(mutex_) {
    for (const Child& child : children_)
      if (child.fd >= 0) close(child.fd);
    children_.clear();
    if (wake_fd_ >= 0) close(wake_fd_);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = nullptr;  // the parent's; never joined or freed here
    starting_ = false;
    stop_ = false;
    owner_ = getpid();
  }

  void Run() EXCLUDES(mutex_) {
    {
      MutexLock guard(mutex_);
      starting_ = false;
    }
    started_.NotifyAll();
    // From here on this thread allocates only while it holds mutex_.
    std::vector<pollfd> fds;
    for (;;) {
      bool polled = false;
      {
        MutexLock guard(mutex_);
        if (stop_) return;
        fds.assign(1, pollfd{wake_fd_, POLLIN, 0});
        for (const Child& child : children_) {
          if (child.fd >= 0)
            fds.push_back(pollfd{child.fd, POLLIN, 0});
          else
            polled = true;
        }
      }
      // Only this thread closes the pidfds, so they stay valid here.
      if (poll(fds.data(), fds.size(), polled ? 200 : -1) < 0 && errno != EINTR) return;
      uint64_t count = 0;
      while (read(fds[0].fd, &count, sizeof count) > 0) {
      }
      MutexLock guard(mutex_);
      if (stop_) return;
      std::erase_if(children_, [](const Child& child) {
        pid_t r = waitpid(child.pid, nullptr, WNOHANG);
        bool gone = r == child.pid || (r < 0 && errno == ECHILD);
        if (gone && child.fd >= 0) close(child.fd);
        return gone;
      });
    }
  }

  Mutex mutex_;
  CondVar started_;  // starting_ cleared
  bool starting_ GUARDED_BY(mutex_) = false;  // a reaper thread is created but not yet running
  pid_t owner_ GUARDED_BY(mutex_);
  int wake_fd_ GUARDED_BY(mutex_);
  std::vector<Child> children_ GUARDED_BY(mutex_);
  std::thread* thread_ GUARDED_BY(mutex_) = nullptr;
  bool stop_ GUARDED_BY(mutex_) = false;
};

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
  ChildReaper::Instance().Add(pid);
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

}  // namespace platform
