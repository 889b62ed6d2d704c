// The single-instance lock between real processes and within one process.
#include "platform/instance_lock/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/test_util.h"

namespace {

using platform_test::ScopedEnv;
using platform_test::TempDir;

// What a lock says: "held", "elsewhere" or "failed".
std::string Answer(const platform::InstanceLock& lock) {
  return lock.held() ? "held" : lock.held_elsewhere() ? "elsewhere" : "failed";
}

// With ZV_LOCK_HELPER=<name> this program takes the lock and reports on
// stdout: "held" (then keeps it until stdin closes), "elsewhere" or "failed";
// exits before main. ZV_LOCK_FALLBACK gives the fallback folder. A folder
// lock that another process keeps is waited for 20 ms.
const int kHelper = [] {
  const char* name = std::getenv("ZV_LOCK_HELPER");
  if (name == nullptr) return 0;
  const char* fallback = std::getenv("ZV_LOCK_FALLBACK");
  const platform::InstanceLockFolderWaitForTesting wait(std::chrono::milliseconds(20));
  platform::InstanceLock lock(name, fallback != nullptr ? fallback : "");
  const std::string answer = Answer(lock) + "\n";
  if (write(1, answer.data(), answer.size()) < 0) _exit(2);
  char c;
  while (lock.held() && read(0, &c, 1) > 0) {
  }
  _exit(0);
}();

// A helper process with its stdin and stdout on pipes.
class Helper {
 public:
  Helper(const std::string& name, const std::string& fallback) {
    // Close-on-exec pipes: no other process keeps an end open, so closing
    // ours is an end of file for the helper.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      alarm(60);  // never outlive a broken test
      setenv("ZV_LOCK_HELPER", name.c_str(), 1);
      setenv("ZV_LOCK_FALLBACK", fallback.c_str(), 1);
      execl("/proc/self/exe", "helper", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
  }
  ~Helper() { Finish(); }
  // The helper's first line.
  std::string Answer() {
    std::string line;
    char c;
    while (read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  void Finish() {
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
    stdin_ = stdout_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void Kill() {
    if (pid_ > 0) kill(pid_, SIGKILL);
    Finish();
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(InstanceLock, SecondProcessSeesTheFirstOne) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  Helper first("Selvane", "");
  ASSERT_EQ(first.Answer(), "held");
  {
    Helper second("Selvane", "");
    EXPECT_EQ(second.Answer(), "elsewhere");
  }
  platform::InstanceLock here("Selvane");
  EXPECT_FALSE(here.held());
  EXPECT_TRUE(here.held_elsewhere());
  EXPECT_EQ(here.path(), runtime / "Selvane.lock");
  // Another name is another lock.
  EXPECT_EQ(Helper("update", "").Answer(), "held");
  // A holder that dies (no clean-up) frees the lock.
  first.Kill();
  Helper third("Selvane", "");
  EXPECT_EQ(third.Answer(), "held");
}

TEST(InstanceLock, HeldForTheObjectsLifeInOneProcess) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  {
    platform::InstanceLock a("zentor");
    EXPECT_TRUE(a.held());
    EXPECT_FALSE(a.held_elsewhere());
    platform::InstanceLock b("zentor");
    EXPECT_FALSE(b.held());
    EXPECT_TRUE(b.held_elsewhere());
    platform::InstanceLock moved = std::move(a);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(a.held());
    EXPECT_EQ(Helper("zentor", "").Answer(), "elsewhere");
    moved.Release();
    EXPECT_EQ(Helper("zentor", "").Answer(), "held");
  }
  EXPECT_EQ(platform_test::ModeOf(runtime / "zentor.lock"), 0600u);
}

// Only a lock another process holds is a running instance. Whatever else
// stands at the lock's name is no lock: a link (its target untouched), a
// folder or a FIFO is replaced by a lock file, a stale file is locked as it
// is, and a name that cannot be used at all fails without passing for a
// running instance.
TEST(InstanceLock, WhatStandsAtTheNameAndWhatTheLockSays) {
  TempDir runtime;
  TempDir elsewhere;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  const std::string target = elsewhere / "target.txt";
  ASSERT_TRUE(platform_test::WriteFile(target, "keep me"));
  std::unique_ptr<Helper> holder;
  const struct {
    const char* what;
    std::function<void(const std::string& path)> make;
    std::string answer;
  } rows[] = {
      {"nothing", [](const std::string&) {}, "held"},
      {"a stale lock file", [](const std::string& path) { ASSERT_TRUE(platform_test::WriteFile(path, "")); },
       "held"},
      {"a link to a file elsewhere",
       [&](const std::string& path) { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); }, "held"},
      {"a dangling link",
       [&](const std::string& path) { ASSERT_EQ(symlink((elsewhere / "none").c_str(), path.c_str()), 0); }, "held"},
      {"a folder",
       [](const std::string& path) {
         ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
         ASSERT_TRUE(platform_test::WriteFile(path + "/inside", "x"));
       },
       "held"},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "held"},
      {"a lock another process holds",
       [&](const std::string& path) {
         holder = std::make_unique<Helper>(std::filesystem::path(path).stem().string(), "");
         ASSERT_EQ(holder->Answer(), "held");
       },
       "elsewhere"},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const std::string name = "app" + std::to_string(n++);
    const std::string path = runtime / (name + ".lock");
    row.make(path);
    struct stat before {};
    const bool was_file = lstat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode);
    {
      platform::InstanceLock lock(name);
      EXPECT_EQ(Answer(lock), row.answer) << lock.failure();
      EXPECT_EQ(lock.failure(), "");
      EXPECT_EQ(lock.path(), path);
      struct stat after {};
      ASSERT_EQ(lstat(path.c_str(), &after), 0);
      EXPECT_TRUE(S_ISREG(after.st_mode));
      // A regular file at the name is never replaced: its holder keeps it.
      if (was_file) {
        EXPECT_EQ(after.st_ino, before.st_ino);
      }
      if (lock.held()) {
        EXPECT_EQ(Helper(name, "").Answer(), "elsewhere");
      }
    }
    EXPECT_EQ(platform_test::ReadFile(target), "keep me");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "none"));
    holder.reset();
  }

  // A name longer than the file system takes: no lock, and no running
  // instance either.
  platform::InstanceLock lock(std::string(300, 'x'));
  EXPECT_EQ(Answer(lock), "failed");
  EXPECT_NE(lock.failure().find("File name too long"), std::string::npos) << lock.failure();
}

// Replacing what stands at the name takes the folder's lock. Another
// process that keeps that lock makes the lock unavailable, after a moment
// and not for as long as it keeps it: no running instance, and nothing
// replaced meanwhile.
TEST(InstanceLock, AFolderLockKeptElsewhereLeavesAnOddEntryAndFails) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path());
  const std::string odd = runtime / "app.lock";
  ASSERT_EQ(mkdir(odd.c_str(), 0700), 0);
  const int folder = open(runtime.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  EXPECT_EQ(Helper("app", "").Answer(), "failed");
  struct stat st {};
  ASSERT_EQ(lstat(odd.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  close(folder);
  EXPECT_EQ(Helper("app", "").Answer(), "held");
}

TEST(InstanceLock, FolderChoiceAndNameCleaning) {
  TempDir home;
  TempDir fallback;
  ScopedEnv env_home("HOME", home.path());
  {
    ScopedEnv env("XDG_RUNTIME_DIR", std::nullopt);
    platform::InstanceLock lock("Global\\app/x", fallback.path());
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.path(), fallback / "Global_app_x.lock");
    EXPECT_EQ(Helper("Global\\app/x", fallback.path()).Answer(), "elsewhere");
  }
  {
    ScopedEnv env("XDG_RUNTIME_DIR", home / "missing");
    platform::InstanceLock lock("app");
    EXPECT_TRUE(lock.held());
    EXPECT_EQ(lock.path(), home / "tovira/app.lock");
    EXPECT_EQ(platform_test::ModeOf(home / "tovira"), 0700u);
  }
}

}  // namespace
