// The single-instance lock between real processes and within one process.
#include "platform/instance_lock/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "platform/test_util.h"

namespace {

using platform_test::ScopedEnv;
using platform_test::TempDir;

// With ZV_LOCK_HELPER=<name> this program takes the lock and reports on
// stdout: "held" (then keeps it until stdin closes) or "elsewhere"; exits
// before main. ZV_LOCK_FALLBACK gives the fallback folder.
const int kHelper = [] {
  const char* name = std::getenv("ZV_LOCK_HELPER");
  if (name == nullptr) return 0;
  const char* fallback = std::getenv("ZV_LOCK_FALLBACK");
  platform::InstanceLock lock(name, fallback != nullptr ? fallback : "");
  const char* answer = lock.held() ? "held\n" : lock.held_elsewhere() ? "elsewhere\n" : "failed\n";
  if (write(1, answer, strlen(answer)) < 0) _exit(2);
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
