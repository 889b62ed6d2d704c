// One recorder at a time: SingleApplication's message channel between real
// processes, a block left behind by a killed instance, and the program
// Selvane started twice.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "recorder/child_process.h"
#include "recorder/x11_window.h"

namespace recorder_test {
namespace {

const std::string kHelpers = ZV_RECORDER_HELPER_DIR;
const std::string kSelvane = ZV_SELVANE_PATH;

// The probe's own lines stand between the log lines it echoes.
bool HasLine(const std::string& output, const std::string& line) {
  return ("\n" + output).find("\n" + line + "\n") != std::string::npos;
}

class InstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const char* sub : {"home", "home/Documents", "run", "tmp"}) {
      ::mkdir((dir_ / sub).c_str(), 0700);
    }
    env_ = EnvironmentWith({{"HOME", dir_ / "home"},
                            {"XDG_RUNTIME_DIR", dir_ / "run"},
                            {"XDG_CONFIG_HOME", dir_ / "home/.config"},
                            {"TMPDIR", dir_ / "tmp"}});
  }
  // Blocks and their semaphores outlive a killed holder in the kernel; drop
  // those that belong to this test's key files.
  void TearDown() override {
    const std::string tmp = dir_ / "tmp";
    if (!std::filesystem::is_directory(tmp)) return;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      const std::string name = entry.path().filename().string();
      const key_t key = ::ftok(entry.path().c_str(), 'Q');
      if (key == -1) continue;
      if (name.rfind("qipc_sharedmemory_", 0) == 0) {
        const int id = ::shmget(key, 0, 0);
        shmid_ds status{};
        if (id >= 0 && ::shmctl(id, IPC_STAT, &status) == 0 && status.shm_nattch == 0) {
          ::shmctl(id, IPC_RMID, nullptr);
        }
      } else if (name.rfind("qipc_systemsem_", 0) == 0) {
        const int id = ::semget(key, 1, 0);
        if (id >= 0) ::semctl(id, 0, IPC_RMID);
      }
    }
  }
  std::unique_ptr<ChildProcess> Probe(const std::vector<std::string>& args,
                                      const std::string& log) {
    return std::make_unique<ChildProcess>(kHelpers + "/single_app_probe", args, env_, dir_ / log);
  }
  std::string DataFolder() { return dir_ / "home/Documents/ToviraFiles/"; }

  TempDir dir_;
  std::vector<std::string> env_;
};

TEST_F(InstanceTest, LaterInstanceHandsItsMessageToTheFirst) {
  // A few hundred bytes of mixed text arrive whole.
  std::string message = "show_client";
  for (int i = 0; i < 30; ++i) message += "-录制微课";
  // A message longer than the block is cut to it: 4096 bytes less the
  // state byte, no terminator.
  const std::string tooLong(5000, 'a');
  const struct {
    std::string sent;
    std::string received;
  } rows[] = {
      {message, message}, {tooLong, tooLong.substr(0, 4095)}, {"show_client", "show_client"}};

  auto first = Probe({"probe.key", "", "3"}, "first.log");
  ASSERT_TRUE(WaitUntil([&] { return HasLine(first->output(), "first"); }));
  for (const auto& row : rows) {
    auto later = Probe({"probe.key", row.sent}, "later.log");
    EXPECT_EQ(later->Wait(), 0);
    EXPECT_TRUE(HasLine(later->output(), "running"));
    ASSERT_TRUE(WaitUntil([&] { return HasLine(first->output(), "message:" + row.received); }))
        << first->output();
  }
  EXPECT_EQ(first->Wait(), 0);
}

TEST_F(InstanceTest, BlockLeftByAKilledInstanceIsTakenOver) {
  for (const char* size : {"1", "4096"}) {
    SCOPED_TRACE(size);
    ChildProcess leaver(kHelpers + "/block_leaver", {"probe.key", size}, env_, dir_ / "leaver.log");
    ASSERT_EQ(leaver.Wait(), std::nullopt) << "killed, not exited: " << leaver.output();

    auto first = Probe({"probe.key"}, "first.log");
    ASSERT_TRUE(WaitUntil([&] { return HasLine(first->output(), "first") || !first->Running(); }));
    ASSERT_TRUE(HasLine(first->output(), "first"))
        << "a dead instance's block passed for a running one: " << first->output();
    auto later = Probe({"probe.key", "show_client"}, "later.log");
    EXPECT_EQ(later->Wait(), 0);
    EXPECT_TRUE(HasLine(later->output(), "running"));
    EXPECT_EQ(first->Wait(), 0);
    EXPECT_TRUE(HasLine(first->output(), "message:show_client")) << first->output();
  }
}

TEST_F(InstanceTest, BlockOfAKilledInstanceStillMappedByItsForkedChildIsTakenOver) {
  // A child forked by the instance (a library's helper between its fork and
  // its exec) outlives the instance's crash.
  auto crashed = Probe({"probe.key", "", "1", "fork"}, "crashed.log");
  std::string output;
  ASSERT_TRUE(WaitUntil([&] {
    output = crashed->output();
    return output.find("child:") != std::string::npos;
  })) << output;
  const pid_t child = std::atoi(output.c_str() + output.find("child:") + 6);
  ASSERT_GT(child, 0) << output;
  ::kill(crashed->pid(), SIGKILL);
  ASSERT_EQ(crashed->Wait(), std::nullopt);

  auto next = Probe({"probe.key"}, "next.log");
  ASSERT_TRUE(WaitUntil([&] { return HasLine(next->output(), "first") || !next->Running(); }));
  auto later = Probe({"probe.key", "show_client"}, "later.log");
  EXPECT_EQ(later->Wait(), 0);
  EXPECT_TRUE(HasLine(later->output(), "running")) << later->output();
  EXPECT_EQ(next->Wait(), 0) << next->output();
  EXPECT_TRUE(HasLine(next->output(), "message:show_client")) << next->output();
  ::kill(child, SIGKILL);
}

TEST_F(InstanceTest, FirstInstanceWithoutABlockRunsOn) {
  // A block too small for messages, still held by a process that is no
  // instance: it can be neither used nor replaced.
  ChildProcess holder(kHelpers + "/block_leaver", {"probe.key", "1", "hold"}, env_,
                      dir_ / "holder.log");
  ASSERT_TRUE(WaitUntil([&] { return HasLine(holder.output(), "holding"); })) << holder.output();
  auto first = Probe({"probe.key", "", "0"}, "first.log");
  EXPECT_EQ(first->Wait(), 0) << first->output();
  EXPECT_NE(first->output().find("Unable to create single instance."), std::string::npos)
      << first->output();
  EXPECT_TRUE(HasLine(first->output(), "first")) << first->output();
}

class SelvaneInstanceTest : public InstanceTest {
 protected:
  std::unique_ptr<ChildProcess> Selvane(const std::vector<std::string>& args,
                                        const std::string& log) {
    return std::make_unique<ChildProcess>(kSelvane, args, env_, dir_ / log);
  }
  static std::string WaitForMainWindow(ChildProcess& p) {
    std::string id;
    WaitUntil([&] { return !(id = FindWindow(p.pid(), "Selvane")).empty() || !p.Running(); });
    return id;
  }
  // A recorder starts and shows its main window; a second start ends and
  // leaves it running; its close button ends it.
  void StartsAsTheOnlyRecorder() {
    auto first = Selvane({}, "first.log");
    const std::string window = WaitForMainWindow(*first);
    ASSERT_FALSE(window.empty()) << "exited as if another recorder ran: " << first->output();

    auto second = Selvane({}, "second.log");
    EXPECT_EQ(second->Wait(), 0);
    EXPECT_TRUE(first->Running());
    ASSERT_TRUE(ClickInWindowUntil(window, 321 + 17, 38 + 14, [&] { return !first->Running(); }));
    EXPECT_EQ(first->Wait(), 0);
  }
  std::string Log() { return Capture("cat '" + DataFolder() + "logfile/'recordcourse_a*"); }
};

TEST_F(SelvaneInstanceTest, SecondStartExitsAndRaisesTheFirst) {
  auto first = Selvane({}, "first.log");
  const std::string window = WaitForMainWindow(*first);
  ASSERT_FALSE(window.empty()) << first->output();

  // A window that the window manager has only just taken over may miss the
  // first request: ask until it is iconic.
  ASSERT_TRUE(WaitUntil([&] {
    Capture("xdotool windowminimize " + window + " 2>/dev/null");
    return WindowState(window) == "Iconic";
  })) << "state "
      << WindowState(window);

  auto second = Selvane({"record_course_type_a"}, "second.log");
  EXPECT_EQ(second->Wait(), 0) << second->output();
  EXPECT_TRUE(WaitUntil([&] { return WindowState(window) == "Normal"; }))
      << "the running recorder did not come back: " << WindowState(window) << "\n"
      << first->output();
  EXPECT_TRUE(first->Running());

  // The click has done its part once the window is gone; the exit follows
  // (under the sanitizers, after the leak check) within Wait's bound.
  ASSERT_TRUE(ClickInWindowUntil(window, 321 + 17, 38 + 14, [&] {
    return WindowState(window).empty() || !first->Running();
  })) << "the close button did not close the window";
  EXPECT_EQ(first->Wait(), 0) << first->output();

  // Start-up made the data, log and report folders and wrote the day's log.
  EXPECT_TRUE(std::filesystem::is_directory(DataFolder() + "CrashRpt"));
  std::string log;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder() + "logfile")) {
    if (entry.path().filename().string().rfind("recordcourse_a", 0) == 0) {
      log += ReadFile(entry.path().string());
    }
  }
  // Both instances log where they run; only the first builds a window.
  const auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  const std::string programFolder = std::filesystem::path(kSelvane).parent_path().string();
  EXPECT_EQ(count("DEBUG main current path=" + programFolder + " - "), 2) << log;
  EXPECT_EQ(count("DEBUG ClsRecordCourseTool::ClsRecordCourseTool succeed_initWindow!"), 1) << log;
}

TEST_F(SelvaneInstanceTest, SecondStartWhileRecordingChangesNothing) {
  auto first = Selvane({}, "first.log");
  const std::string window = WaitForMainWindow(*first);
  ASSERT_FALSE(window.empty()) << first->output();
  // The record button hides the main window for the rest of the run.
  ASSERT_TRUE(ClickInWindowUntil(window, 80 + 100, 110 + 20,
                                 [&] { return FindWindow(first->pid(), "Selvane").empty(); }));
  // The window manager maps the toolbar in its own time; the main window's
  // unmapping does not wait for it.
  ASSERT_TRUE(WaitUntil([&] { return !FindWindow(first->pid(), "ClsMakeVideoWnd").empty(); }))
      << first->output();

  auto second = Selvane({}, "second.log");
  EXPECT_EQ(second->Wait(), 0) << second->output();
  // Once the first has taken the message and its delay has run out, the
  // main window is still hidden.
  ASSERT_TRUE(WaitUntil([&] {
    return Log().find("show_client: the window is hidden and stays so") != std::string::npos;
  })) << first->output();
  EXPECT_TRUE(FindWindow(first->pid(), "Selvane").empty());
  EXPECT_TRUE(first->Running());
}

TEST_F(SelvaneInstanceTest, WithoutADocumentsFolderTheDataLiesInHomeTovira) {
  ASSERT_EQ(::rmdir((dir_ / "home/Documents").c_str()), 0);
  auto recorder = Selvane({}, "recorder.log");
  const std::string window = WaitForMainWindow(*recorder);
  ASSERT_FALSE(window.empty()) << recorder->output();
  ASSERT_TRUE(ClickInWindowUntil(window, 321 + 17, 38 + 14, [&] { return !recorder->Running(); }));
  EXPECT_EQ(recorder->Wait(), 0);
  const std::string data = dir_ / "home/tovira/ToviraFiles/";
  for (const std::string& folder : {data, data + "logfile", data + "CrashRpt"}) {
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
  }
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "home/Documents"));
}

TEST_F(SelvaneInstanceTest, LogFileLiesInADocumentsFolderWithAChineseName) {
  ::mkdir((dir_ / "home/.config").c_str(), 0700);
  ::mkdir((dir_ / "home/文档").c_str(), 0700);
  std::ofstream(dir_ / "home/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n";
  auto recorder = Selvane({}, "recorder.log");
  const std::string window = WaitForMainWindow(*recorder);
  ASSERT_FALSE(window.empty()) << recorder->output();
  ASSERT_TRUE(ClickInWindowUntil(window, 321 + 17, 38 + 14, [&] { return !recorder->Running(); }));
  EXPECT_EQ(recorder->Wait(), 0);
  const std::string log =
      Capture("cat '" + dir_.path() + "/home/文档/ToviraFiles/logfile/'recordcourse_a*.txt");
  EXPECT_NE(log.find("succeed_initWindow!"), std::string::npos) << log;
}

// A block left by a crash, and a folder and a link at the names of the
// locks: none of them is a running recorder.
TEST_F(SelvaneInstanceTest, StartsDespiteWhatACrashOrAnyoneLeftBehind) {
  ChildProcess leaver(kHelpers + "/block_leaver", {"zarvikrecordtool_signal_application"}, env_,
                      dir_ / "leaver.log");
  ASSERT_EQ(leaver.Wait(), std::nullopt) << leaver.output();
  ASSERT_EQ(::mkdir((dir_ / "run/Zarvik_RecordTool.0.0.1.1_SingleInstance.lock").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((dir_ / "none").c_str(), (dir_ / "run/zarvikrecordtool_signal_application.lock").c_str()), 0);
  StartsAsTheOnlyRecorder();
}

// While another process keeps the runtime folder locked, a folder at the
// instance lock's name cannot be replaced: the lock cannot be had, which is
// no running recorder. The log says why.
TEST_F(SelvaneInstanceTest, StartsWhenItsInstanceLockCannotBeHad) {
  ASSERT_EQ(::mkdir((dir_ / "run/Zarvik_RecordTool.0.0.1.1_SingleInstance.lock").c_str(), 0700), 0);
  const int folder = ::open((dir_ / "run").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(::flock(folder, LOCK_EX), 0);
  StartsAsTheOnlyRecorder();
  ::close(folder);
  EXPECT_NE(Log().find("single-instance lock Zarvik_RecordTool.0.0.1.1_SingleInstance unavailable: "
                       "cannot lock " + dir_ / "run/: another holder keeps it"),
            std::string::npos)
      << Log();
}

TEST_F(SelvaneInstanceTest, MainWindowIsDraggedByItsBackground) {
  auto recorder = Selvane({}, "recorder.log");
  const std::string window = WaitForMainWindow(*recorder);
  ASSERT_FALSE(window.empty()) << recorder->output();
  const auto before = WindowPosition(window);
  ASSERT_TRUE(DragInWindow(window, 20, 150, 120, 60));
  EXPECT_TRUE(WaitUntil([&] {
    const auto after = WindowPosition(window);
    return after.first == before.first + 120 && after.second == before.second + 60;
  })) << before.first
      << "," << before.second << " -> " << WindowPosition(window).first << ","
      << WindowPosition(window).second;
  // Still the same running recorder, which closes normally.
  ASSERT_TRUE(ClickInWindowUntil(window, 321 + 17, 38 + 14, [&] { return !recorder->Running(); }));
  EXPECT_EQ(recorder->Wait(), 0);
}

TEST_F(SelvaneInstanceTest, CrashLeavesAReportInTheDataFolder) {
  auto recorder = Selvane({}, "recorder.log");
  ASSERT_FALSE(WaitForMainWindow(*recorder).empty()) << recorder->output();
  ::kill(recorder->pid(), SIGSEGV);
  EXPECT_EQ(recorder->Wait(), std::nullopt) << "ends by the signal";
  std::vector<std::string> reports;
  for (const auto& entry : std::filesystem::directory_iterator(DataFolder() + "CrashRpt")) {
    reports.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(reports.size(), 1u) << recorder->output();
  EXPECT_EQ(reports[0].rfind("crashrpt_Selvane-", 0), 0u) << reports[0];

  // The next instance of the key takes the crashed one's block over (and
  // removes it when it ends).
  auto next = Probe({"zarvikrecordtool_signal_application"}, "next.log");
  ASSERT_TRUE(WaitUntil([&] { return HasLine(next->output(), "first") || !next->Running(); }));
  EXPECT_TRUE(HasLine(next->output(), "first")) << next->output();
  auto later = Probe({"zarvikrecordtool_signal_application"}, "later.log");
  EXPECT_EQ(later->Wait(), 0) << later->output();
  EXPECT_EQ(next->Wait(), 0) << "next:\n" << next->output() << "later:\n" << later->output();
}

}  // namespace
}  // namespace recorder_test
