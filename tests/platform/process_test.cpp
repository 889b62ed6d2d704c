// Spawning real programs without a shell, finding them by name, reaping.
#include "platform/process/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "platform/random/random.h"
#include "platform/test_util.h"
#include "support/wait_until.h"

namespace {

using platform_test::ReadFile;
using platform_test::TempDir;
using test_support::WaitUntil;

// When started with ZV_PROCESS_HELPER=<file>, this program writes its working
// folder and arguments (one per line) to <file> and exits before main.
const int kHelper = [] {
  const char* out = std::getenv("ZV_PROCESS_HELPER");
  if (out == nullptr) return 0;
  std::string text;
  char cwd[4096];
  text += getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?";
  text += "\n";
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  for (char& c : all) {
    if (c == '\0') c = '\n';
  }
  text += all.substr(all.find('\n') + 1);  // arguments after argv[0]
  platform::WriteFileAtomic(out, text);
  _exit(0);
}();

std::string SelfExe() { return *platform::ProcessExePath(getpid()); }

TEST(Process, ArgumentsReachTheProgramVerbatim) {
  TempDir tmp;
  std::string out = tmp / "args.txt";
  platform_test::ScopedEnv env("ZV_PROCESS_HELPER", out);
  const std::vector<std::string> args = {"a b", "$(touch pwned)", ";|&", "'\"", "", "\xE4\xB8\x80"};
  auto pid = platform::SpawnDetached(SelfExe(), args, tmp.path());
  ASSERT_TRUE(pid);
  ASSERT_TRUE(WaitUntil([&] { return platform::PathExists(out); }));
  std::string expected = tmp.path() + "\n";
  for (const std::string& a : args) expected += a + "\n";
  EXPECT_EQ(ReadFile(out), expected);
  EXPECT_FALSE(platform::PathExists(tmp / "pwned"));
}

TEST(Process, ProgramWithoutSlashIsSearchedInPath) {
  TempDir tmp;
  std::string out = tmp / "ok.txt";
  ASSERT_TRUE(platform::SpawnDetached("sh", {"-c", "echo ok > \"$0\"", out}));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(out) == "ok\n"; }));
}

TEST(Process, FailuresAreResults) {
  TempDir tmp;
  EXPECT_FALSE(platform::SpawnDetached(tmp / "no-such-program"));
  EXPECT_FALSE(platform::SpawnDetached("no-such-program-zv"));
  EXPECT_FALSE(platform::SpawnDetached(""));
  EXPECT_FALSE(platform::SpawnDetached("/bin/true", {}, tmp / "no-such-folder"));
}

TEST(Process, FindsSpawnedProgramByNameAndReapsIt) {
  TempDir tmp;
  // A copy of sleep under a name no other process has.
  char name[16];
  std::snprintf(name, sizeof name, "zvsl%08x", platform::RandomUint32());
  std::string program = tmp / name;
  ASSERT_TRUE(platform::CopyFile("/bin/sleep", program));
  auto pid = platform::SpawnDetached(program, {"120"});
  ASSERT_TRUE(pid);
  ASSERT_TRUE(WaitUntil([&] { return platform::ProcessExePath(*pid) == program; }));
  EXPECT_EQ(platform::FindProcessesByName(name), std::vector<pid_t>{*pid});
  // The spawned program runs in its own session.
  EXPECT_EQ(getsid(*pid), *pid);
  ASSERT_EQ(kill(*pid, SIGKILL), 0);
  // Reaped by the library: the /proc entry goes away (a zombie would stay).
  std::string proc = "/proc/" + std::to_string(*pid);
  EXPECT_TRUE(WaitUntil([&] { return !platform::PathExists(proc); }));
  EXPECT_TRUE(platform::FindProcessesByName(name).empty());
}

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Many children share one reaper thread, and each is reaped when it ends.
TEST(Process, OneReaperThreadForManyChildren) {
  ASSERT_TRUE(platform::SpawnDetached("/bin/true"));  // the reaper runs from here on
  size_t before = ThreadCount();
  std::vector<pid_t> children;
  for (int i = 0; i < 10; ++i) {
    auto pid = platform::SpawnDetached("/bin/sleep", {"120"});
    ASSERT_TRUE(pid);
    children.push_back(*pid);
  }
  EXPECT_EQ(ThreadCount(), before);
  for (pid_t pid : children) kill(pid, SIGKILL);
  for (pid_t pid : children) {
    std::string proc = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(WaitUntil([&] { return !platform::PathExists(proc); })) << pid;
  }
}

// A forked copy of the process reaps its own children with a reaper of its own.
TEST(Process, ForkedProcessReapsItsOwnChildren) {
  ASSERT_TRUE(platform::SpawnDetached("/bin/true"));
  pid_t forked = fork();
  ASSERT_GE(forked, 0);
  if (forked == 0) {
    auto pid = platform::SpawnDetached("/bin/true");
    if (!pid) _exit(2);
    std::string proc = "/proc/" + std::to_string(*pid);
    _exit(WaitUntil([&] { return !platform::PathExists(proc); }) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(forked, &status, 0), forked);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Process, FindsByCommNameAndSkipsZombies) {
  char name[16];
  std::snprintf(name, sizeof name, "zvzo%08x", platform::RandomUint32());
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_NAME, name);
    char c = 1;
    if (write(ready[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  // The exe is the test program, but the process name matches.
  EXPECT_EQ(platform::FindProcessesByName(name), std::vector<pid_t>{child});
  kill(child, SIGKILL);
  siginfo_t info;
  ASSERT_EQ(waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);  // now a zombie
  EXPECT_TRUE(platform::FindProcessesByName(name).empty());
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(Process, FindsItselfAndKnowsItsPid) {
  EXPECT_EQ(platform::CurrentProcessId(), getpid());
  std::string self = SelfExe();
  std::string base = self.substr(self.rfind('/') + 1);
  auto found = platform::FindProcessesByName(base);
  EXPECT_NE(std::find(found.begin(), found.end(), getpid()), found.end());
  EXPECT_TRUE(platform::FindProcessesByName("").empty());
  EXPECT_FALSE(platform::ProcessExePath(-5));
}

}  // namespace
