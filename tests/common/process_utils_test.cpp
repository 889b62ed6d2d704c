// Process helpers: the single-instance lock seen from other processes,
// running a program with administrator rights, and crash dumps.
#include "common/process_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/time_utils.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// The data folders are resolved once per process: give this process its own
// home folder before any test runs, so they land in a temporary folder.
struct TempHome {
  TempHome() {
    if (home.path().empty()) abort();
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    fs::create_directories(home / "Documents");
  }
  test_support::TempDir home{"zv_home"};
};
const TempHome g_home;

class ProcessUtils : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    dir_ = folder_.path();
  }
  void TearDown() override { ReleaseInstanceMutex(); }

  // Exit code of a program run to its end (no shell).
  static int Run(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<fs::path> Dumps(const std::string& folder) const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".dmp") found.push_back(entry.path());
    }
    return found;
  }

  static std::string Contents(const fs::path& path) { return zv_test::ReadFile(path); }

  test_support::TempDir folder_{"zv_proc"};
  std::string dir_;
};

TEST_F(ProcessUtils, InstanceLockIsSeenByAnotherProgram) {
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const std::string name = "Zv_Test.0.0.1.1_SingleInstance";
  const std::string lock_file = dir_ + "/" + name + ".lock";
  // flock(1) is an independent program taking the same exclusive lock.
  const std::vector<std::string> probe = {"/usr/bin/flock", "-n", "-E", "9", lock_file,
                                          "/bin/true"};
  ASSERT_EQ(AcquireInstanceMutex(name.c_str()), InstanceMutex::kAcquired);
  EXPECT_TRUE(fs::exists(lock_file));
  EXPECT_EQ(Run(probe), 9);
  EXPECT_EQ(AcquireInstanceMutex(name.c_str()), InstanceMutex::kHeldElsewhere);  // held already
  EXPECT_EQ(Run(probe), 9);                          // and still held
  ReleaseInstanceMutex();
  EXPECT_EQ(Run(probe), 0);
  ReleaseInstanceMutex();  // nothing kept: harmless
  EXPECT_EQ(AcquireInstanceMutex(""), InstanceMutex::kUnavailable);
  EXPECT_EQ(AcquireInstanceMutex(nullptr), InstanceMutex::kUnavailable);
  // A name that cannot be used is no other instance.
  EXPECT_EQ(AcquireInstanceMutex(std::string(300, 'x').c_str()), InstanceMutex::kUnavailable);
}

TEST_F(ProcessUtils, InstanceLockHeldByAnotherProgramIsRefused) {
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  const std::string lock_file = dir_ + "/other.lock";
  pid_t holder = fork();
  if (holder == 0) {
    setpgid(0, 0);  // one group, so the holder and its sleep end together
    execl("/usr/bin/flock", "flock", "-x", lock_file.c_str(), "/bin/sleep", "30",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait until flock(1) holds the file.
  ASSERT_TRUE(test_support::WaitUntil(
      [&] { return Run({"/usr/bin/flock", "-n", "-E", "9", lock_file, "/bin/true"}) == 9; }));
  EXPECT_EQ(AcquireInstanceMutex("other"), InstanceMutex::kHeldElsewhere);
  kill(-holder, SIGTERM);
  waitpid(holder, nullptr, 0);
}

TEST_F(ProcessUtils, InstanceLockFallsBackToTheDataFolder) {
  unsetenv("XDG_RUNTIME_DIR");
  ASSERT_EQ(AcquireInstanceMutex("Fallback_SingleInstance"), InstanceMutex::kAcquired);
  EXPECT_TRUE(
      fs::exists(g_home.home.path() + "/Documents/ToviraFiles/Fallback_SingleInstance.lock"));
}

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  const struct {
    const char* text;
    std::vector<std::string> args;
  } rows[] = {
      {"", {}},
      {"  lead \t trail  ", {"lead", "trail"}},
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"("ab\"c" "\\" d)", {"ab\"c", "\\", "d"}},
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      {R"("" x)", {"", "x"}},
  };
  for (const auto& row : rows) EXPECT_EQ(detail::SplitCommandLine(row.text), row.args) << row.text;
}

// Programs for the administrator runs: "setup" writes its arguments (one a
// line) to a file, "pkexec" stands in for polkit's and marks that it ran.
class AdminRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    const std::string out = ShellQuoted(dir_ / "args.txt");
    Script(with_ / "setup", "printf '%s\\n' \"$@\" > " + out + ".part && /bin/mv " + out + ".part " +
                                out + "\n");
    Script(without_ / "setup", "exit 0\n");
    Script(with_ / "pkexec", "echo pkexec > " + ShellQuoted(dir_ / "elevator.txt") + "\nexec \"$@\"\n");
    fs::create_directories(no_exec_);
    zv_test::WriteFile(no_exec_ / "setup", "#!/bin/sh\n");  // not executable
    if (const char* path = getenv("PATH")) old_path_ = path;
  }
  void TearDown() override {
    if (old_path_) setenv("PATH", old_path_->c_str(), 1);
  }
  static std::string ShellQuoted(const fs::path& path) { return "'" + path.string() + "'"; }
  static void Script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    zv_test::WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }

  test_support::TempDir dir_{"zv_admin"};
  const fs::path with_ = dir_ / "with";        // setup and pkexec
  const fs::path without_ = dir_ / "without";  // setup alone
  const fs::path no_exec_ = dir_ / "noexec";   // a setup that cannot run
  std::optional<std::string> old_path_;
};

// Elevated: the program itself; otherwise pkexec with the program's file,
// when pkexec is installed. Names come from PATH, executable files only.
TEST_F(AdminRun, DecisionAndCommandLine) {
  const std::string with = with_.string(), without = without_.string();
  const struct {
    const char* name;
    std::string path;
    std::string program;
    const char* parameters;
    bool elevated;
    std::optional<std::vector<std::string>> argv;
  } rows[] = {
      {"through pkexec", with, "setup", R"(/S --dir "a b")", false,
       std::vector<std::string>{with + "/pkexec", with + "/setup", "/S", "--dir", "a b"}},
      {"no pkexec", without, "setup", "", false, std::nullopt},
      {"elevated already", without, "setup", "x", true,
       std::vector<std::string>{without + "/setup", "x"}},
      {"a file that cannot run is passed over", no_exec_.string() + "::" + with, "setup", "", true,
       std::vector<std::string>{with + "/setup"}},
      {"no such program", with, "missing", "", false, std::nullopt},
      {"a path", with, without + "/setup", "", false,
       std::vector<std::string>{with + "/pkexec", without + "/setup"}},
      {"a path that cannot run", with, no_exec_.string() + "/setup", "", true, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    setenv("PATH", row.path.c_str(), 1);
    EXPECT_EQ(detail::RunAsAdminCommand(row.program, row.parameters, row.elevated), row.argv);
  }
}

// The real call: the program runs with its arguments, through pkexec unless
// this process is elevated; a program that is not there is a failure.
TEST_F(AdminRun, StartsTheProgram) {
  setenv("PATH", with_.c_str(), 1);
  ASSERT_TRUE(RunAsAdmin("setup", R"(one "two words")"));
  ASSERT_TRUE(test_support::WaitUntil([&] { return fs::exists(dir_ / "args.txt"); }));
  EXPECT_EQ(zv_test::ReadFile(dir_ / "args.txt"), "one\ntwo words\n");
  EXPECT_EQ(fs::exists(dir_ / "elevator.txt"), !IsProcessElevated());
  EXPECT_FALSE(RunAsAdmin("missing", ""));
  EXPECT_FALSE(RunAsAdmin(nullptr, nullptr));
}

// The effective uid decides: a process of root's that acts as another user
// is not elevated.
TEST(ElevationTest, EffectiveUidDecides) {
  if (geteuid() != 0) {
    EXPECT_FALSE(IsProcessElevated());
    return;
  }
  EXPECT_TRUE(IsProcessElevated());
  const pid_t child = fork();
  if (child == 0) {
    if (seteuid(65534) != 0) _exit(2);
    _exit(IsProcessElevated() ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(ProcessUtils, DumpsInTheSameSecondStaySeparate) {
  // Three dumps with the same name, almost surely within one second: each
  // keeps its own file and only its own text.
  int64_t start = GetCurrentTime64();
  WriteMiniDump(dir_.c_str(), "worker", "first failure");
  WriteMiniDump(dir_.c_str(), "worker", "second");
  testing::internal::CaptureStdout();
  WriteMiniDump(dir_.c_str(), "worker", nullptr);
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed, "raising exception\r\n");
  auto dumps = Dumps(dir_);
  ASSERT_EQ(dumps.size(), 3u);
  int first = 0, second = 0;
  for (const auto& dump : dumps) {
    std::string name = dump.filename().string();
    EXPECT_EQ(name.rfind("dump-file_worker-", 0), 0u) << name;
    std::string text = Contents(dump);
    first += text.find("first failure") != std::string::npos;
    second += text.find("second") != std::string::npos;
    EXPECT_EQ(fs::status(dump).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 1);
  if (GetCurrentTime64() == start) {
    std::string expected = "dump-file_worker-" + std::to_string(TimeToYmd(start)) + "_";
    for (const auto& dump : dumps) EXPECT_EQ(dump.filename().string().rfind(expected, 0), 0u);
  }
  WriteMiniDump(nullptr, "x", "y");  // no folder: nothing, no crash
}

TEST_F(ProcessUtils, GuardedWorkerWritesDumpIntoDebugLogs) {
  EXPECT_TRUE(RunWithCrashDump("fileupload", [] {}));
  bool after_throw = false;
  EXPECT_FALSE(RunWithCrashDump("fileupload", [&after_throw] {
    throw std::runtime_error("disk gone");
    after_throw = true;
  }));
  EXPECT_FALSE(after_throw);
  auto dumps = Dumps(g_home.home.path() + "/Documents/ToviraFiles/debuglogs");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0].filename().string().rfind("dump-file_fileupload-", 0), 0u);
  EXPECT_NE(Contents(dumps[0]).find("disk gone"), std::string::npos);
}

}  // namespace
}  // namespace common
