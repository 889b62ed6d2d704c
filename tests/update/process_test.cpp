// The Update program run as a child process from a program folder of its own
// (the program, libnovaq.so, config/ver.ini and a stand-in launcher), with a
// private HOME whose Documents folder holds novaq's update.db and verified
// files, written here through SQLite directly.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http_fault_server.h"
#include "nginx_server.h"
#include "support/secret_forms.h"
#include "update/update_env.h"

namespace {

using update_test::ChildProcess;
using update_test::WaitUntil;
using update_test::FileExists;
using update_test::ReadFile;
using update_test::WriteFile;

constexpr const char* kOldVerIni = "[version]\nversion=2.3.4\n";

struct ReadyFile {
  std::string dest;
  std::string data;
  bool regist = false;
};

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    prog_ = tmp_ / "prog";
    home_ = tmp_ / "home";
    docs_ = home_ + "/Docs";
    for (const std::string& d : {prog_, prog_ + "/config", home_, home_ + "/.config", docs_, tmp_ / "run",
                                 tmp_ / "tmp"}) {
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    }
    namespace fs = std::filesystem;
    fs::copy_file(ZV_UPDATE_PATH, prog_ + "/Update");
    fs::copy_file(ZV_NOVAQ_PATH, prog_ + "/libnovaq.so");
    ASSERT_TRUE(WriteFile(prog_ + "/config/ver.ini", kOldVerIni));
    ASSERT_TRUE(WriteFile(home_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"));
    // The launcher stand-in records that it ran and with which arguments.
    ASSERT_TRUE(WriteFile(prog_ + "/zentor_app",
                          "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + update_test::ShellQuote(LauncherRecord()) +
                              "\n",
                          0755));
  }

  std::string LauncherRecord() const { return tmp_ / "launcher.txt"; }

  // The SHA-256 digest of data as the standard tool gives it.
  std::string Sha256Of(const std::string& data) {
    const std::string staged = tmp_ / "digest-input";
    EXPECT_TRUE(WriteFile(staged, data));
    const std::string out = update_test::Capture("sha256sum " + update_test::ShellQuote(staged));
    return out.substr(0, out.find(' '));
  }
  std::string UpdateFolder() const { return docs_ + "/ZarvikFiles/update/"; }
  std::string DataFolder() const { return docs_ + "/ToviraFiles/"; }
  std::string VerIni() const { return prog_ + "/config/ver.ini"; }

  std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args) {
    const std::string output = tmp_ / ("output" + std::to_string(runs_++) + ".txt");
    return std::make_unique<ChildProcess>(
        prog_ + "/Update", args,
        update_test::EnvironmentWith({{"HOME", home_},
                                      {"XDG_CONFIG_HOME", home_ + "/.config"},
                                      {"XDG_RUNTIME_DIR", tmp_ / "run"},
                                      {"TMPDIR", tmp_ / "tmp"}}),
        output);
  }

  // The updater's daily log files, one after another.
  std::string Log() const {
    std::string text;
    const std::string folder = DataFolder() + "logfile";
    if (!std::filesystem::is_directory(folder)) return text;
    for (const auto& e : std::filesystem::directory_iterator(folder)) text += ReadFile(e.path().string());
    return text;
  }

  static void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  }

  // Stores version as novaq's ready set, with the files' verified copies
  // where novaq keeps them.
  void PrepareReadySet(const std::string& version, const std::vector<ReadyFile>& files) {
    std::filesystem::create_directories(UpdateFolder() + version);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((UpdateFolder() + "update.db").c_str(), &db), SQLITE_OK);
    Exec(db,
         "CREATE TABLE tbl_update_version (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_filennum INTEGER "
         "NOT NULL, fld_time INTEGER NOT NULL);"
         "CREATE TABLE tbl_update_files (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_updatever TEXT NOT "
         "NULL, fld_src TEXT NOT NULL, fld_dest TEXT NOT NULL, fld_md5 TEXT NOT NULL, fld_size INTEGER NOT NULL, "
         "fld_need_regist INTEGER NOT NULL);");
    Exec(db, "INSERT INTO tbl_update_version VALUES (1, '" + version + "', " + std::to_string(files.size()) +
                 ", " + std::to_string(std::time(nullptr)) + ")");
    int id = 1;
    for (const ReadyFile& f : files) {
      const std::string staged = tmp_ / "staged";
      ASSERT_TRUE(WriteFile(staged, f.data, 0600));
      const std::string md5 = update_test::Capture("md5sum " + update_test::ShellQuote(staged)).substr(0, 32);
      const std::string name = f.dest.substr(f.dest.find_last_of("/\\") + 1);
      std::filesystem::rename(staged, UpdateFolder() + version + "/" + md5 + name);
      sqlite3_stmt* insert = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO tbl_update_files VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert,
                                   nullptr),
                SQLITE_OK);
      sqlite3_bind_int(insert, 1, id++);
      sqlite3_bind_text(insert, 2, version.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, version.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 4, ("http://files.example/" + name).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 5, f.dest.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 6, md5.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 7, static_cast<int64_t>(f.data.size()));
      sqlite3_bind_int(insert, 8, f.regist ? 1 : 0);
      EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
      sqlite3_finalize(insert);
    }
    sqlite3_close(db);
  }

  // The message box waits for the user: answers every window of the updater
  // until it ends. False when it still runs after 60 s; boxes (when given)
  // is set when a window was answered.
  static bool EndAnsweringItsBoxes(ChildProcess& updater, bool* boxes = nullptr) {
    return WaitUntil(
        [&] {
          if (!updater.Running()) return true;
          const std::string ids = update_test::Capture("xdotool search --onlyvisible --pid " +
                                                       std::to_string(updater.pid()) + " 2>/dev/null");
          std::istringstream lines(ids);
          for (std::string id; std::getline(lines, id);) {
            if (boxes != nullptr) *boxes = true;
            // Pressed and released through the X server's own input: a key
            // sent to a window is faked or sent by whether it has the focus,
            // and a box that closes on the press leaves the release sent to
            // it, the key held down and repeating into the next box.
            update_test::Capture("xdotool windowactivate " + id + " key Return 2>/dev/null");
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          return !updater.Running();
        },
        std::chrono::seconds(60));
  }

  update_test::TempDir tmp_{"update-run"};
  std::string prog_;
  std::string home_;
  std::string docs_;
  int runs_ = 0;
};

TEST_F(UpdateProgram, LittleUpdateInstallsTheReadySet) {
  ASSERT_TRUE(WriteFile(prog_ + "/libzentor_core.so", "old core", 0755));
  PrepareReadySet("2.3.9", {{"libzentor_core.so", "new core", true},
                            {"plugins/imageformats/libqx.so", "plugin", false},
                            {"res\\skin.dat", std::string(200000, 'k'), false}});
  auto updater = Start({"update_little_version", "2.3.9"});
  // The window stays hidden throughout.
  std::string windows;
  const bool ended = WaitUntil(
      [&] {
        windows += update_test::Capture("xdotool search --onlyvisible --pid " + std::to_string(updater->pid()) +
                                        " 2>/dev/null");
        return !updater->Running();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(ended) << "the updater still runs after 60 s\n" << updater->output() << Log();
  EXPECT_EQ(windows, "");
  EXPECT_EQ(updater->Wait(), 0) << updater->output();

  EXPECT_EQ(ReadFile(prog_ + "/libzentor_core.so"), "new core");
  EXPECT_EQ(update_test::FileMode(prog_ + "/libzentor_core.so"), 0755u);
  EXPECT_EQ(ReadFile(prog_ + "/plugins/imageformats/libqx.so"), "plugin");
  EXPECT_EQ(ReadFile(prog_ + "/res/skin.dat"), std::string(200000, 'k'));
  EXPECT_EQ(ReadFile(VerIni()), "[version]\nversion=2.3.9\n");
  EXPECT_FALSE(FileExists(UpdateFolder() + "update.db"));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(LauncherRecord()) == "0\n"; })) << ReadFile(LauncherRecord());

  const std::string log = Log();
  EXPECT_NE(log.find("update.exe start."), std::string::npos) << log;
  EXPECT_NE(log.find("update little version=2.3.9"), std::string::npos) << log;
  EXPECT_NE(log.find("libzentor_core.so*true"), std::string::npos) << log;
  EXPECT_NE(log.find("*plugins/imageformats/libqx.so*false"), std::string::npos) << log;
  EXPECT_NE(log.find("startcopy result=0"), std::string::npos) << log;
  EXPECT_NE(log.find("closeevent start client"), std::string::npos) << log;
}

TEST_F(UpdateProgram, LittleUpdateWithoutFilesStillRecordsTheVersion) {
  auto updater = Start({"update_little_version", "2.3.9"});
  EXPECT_EQ(updater->Wait(), 0) << updater->output();
  EXPECT_EQ(ReadFile(VerIni()), "[version]\nversion=2.3.9\n");
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(LauncherRecord()) == "0\n"; }));
  EXPECT_EQ(Log().find("startcopy result="), std::string::npos);
}

// One target outside the program folder fails the copy: the message box is
// shown, no file changes, ver.ini keeps the old version, novaq's database
// stays and the launcher is not started.
TEST_F(UpdateProgram, RefusedTargetLeavesTheInstallationAsItWas) {
  ASSERT_TRUE(WriteFile(prog_ + "/libzentor_core.so", "old core"));
  PrepareReadySet("2.3.9", {{"libzentor_core.so", "new core"}, {"../escaped.so", "bad"}});
  auto updater = Start({"update_little_version", "2.3.9"});
  ASSERT_TRUE(EndAnsweringItsBoxes(*updater));
  EXPECT_EQ(updater->Wait(), 0) << updater->output();

  EXPECT_EQ(ReadFile(prog_ + "/libzentor_core.so"), "old core");
  EXPECT_FALSE(FileExists(tmp_ / "escaped.so"));
  EXPECT_EQ(ReadFile(VerIni()), kOldVerIni);
  EXPECT_TRUE(FileExists(UpdateFolder() + "update.db"));
  const std::string log = Log();
  EXPECT_NE(log.find("startcopy result=3"), std::string::npos) << log;
  EXPECT_EQ(log.find("closeevent start client"), std::string::npos) << log;
  EXPECT_FALSE(FileExists(LauncherRecord()));
}

// A program folder holding an install that cannot be completed (its journal
// unreadable), as the launcher hands it over: the small update of the
// installed version has no files of that version to put it right, so it
// fails with the message box, changes nothing and starts nothing. The next
// set of files replaces the unfinished install, and the launcher starts.
TEST_F(UpdateProgram, AnInstallThatCannotBeCompletedIsRepairedByTheNextSet) {
  ASSERT_TRUE(WriteFile(prog_ + "/libzentor_core.so", "old core"));
  ASSERT_TRUE(WriteFile(prog_ + "/.copy-journal", "zv-copy-journal 1\nfolder 99\n"));
  for (const bool ready : {false, true}) {
    SCOPED_TRACE(ready ? "files of another version ready" : "no files ready");
    if (ready) PrepareReadySet("2.3.9", {{"libzentor_core.so", "new core"}});
    auto updater = Start({"update_little_version", "2.3.4"});
    bool boxes = false;
    ASSERT_TRUE(EndAnsweringItsBoxes(*updater, &boxes));
    EXPECT_EQ(updater->Wait(), 0) << updater->output();
    EXPECT_TRUE(boxes) << updater->output() << Log();
    EXPECT_EQ(ReadFile(prog_ + "/libzentor_core.so"), "old core");
    EXPECT_EQ(ReadFile(VerIni()), kOldVerIni);
    EXPECT_TRUE(FileExists(prog_ + "/.copy-journal"));
    EXPECT_FALSE(FileExists(LauncherRecord()));
    EXPECT_NE(Log().find("no files of 2.3.4 to complete the install: unreadable journal"), std::string::npos)
        << Log();
  }

  auto updater = Start({"update_little_version", "2.3.9"});
  ASSERT_TRUE(EndAnsweringItsBoxes(*updater));
  EXPECT_EQ(updater->Wait(), 0) << updater->output();
  EXPECT_EQ(ReadFile(prog_ + "/libzentor_core.so"), "new core");
  EXPECT_EQ(ReadFile(VerIni()), "[version]\nversion=2.3.9\n");
  EXPECT_FALSE(FileExists(prog_ + "/.copy-journal"));
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(LauncherRecord()) == "0\n"; })) << ReadFile(LauncherRecord());
  EXPECT_NE(Log().find("startcopy result=0"), std::string::npos) << Log();
}

// What stands at the names of the updater's locks in the runtime folder, a
// link and a folder left there, is no running updater: the update runs.
TEST_F(UpdateProgram, AnythingLeftAtTheLockNamesIsNoRunningUpdater) {
  std::filesystem::create_directories(tmp_ / "run/tovira_update_signal_application.lock");
  std::filesystem::create_symlink(tmp_ / "elsewhere", tmp_ / "run/Tovira_Updatel.0.0.1.1_SingleInstance.lock");
  auto updater = Start({"update_little_version", "2.3.9"});
  EXPECT_EQ(updater->Wait(), 0) << updater->output();
  EXPECT_EQ(ReadFile(VerIni()), "[version]\nversion=2.3.9\n") << Log();
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(LauncherRecord()) == "0\n"; }));
  EXPECT_FALSE(std::filesystem::exists(tmp_ / "elsewhere"));
}

// While another process keeps the runtime folder locked, a folder at the
// instance lock's name cannot be replaced: the lock cannot be had, which is
// no running updater either. The update runs, and the log says why.
TEST_F(UpdateProgram, AnInstanceLockThatCannotBeHadIsNoRunningUpdater) {
  const std::string run = tmp_ / "run";
  std::filesystem::create_directories(run + "/Tovira_Updatel.0.0.1.1_SingleInstance.lock");
  const int folder = open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  ASSERT_EQ(flock(folder, LOCK_EX), 0);
  auto updater = Start({"update_little_version", "2.3.9"});
  EXPECT_EQ(updater->Wait(), 0) << updater->output();
  close(folder);
  EXPECT_EQ(ReadFile(VerIni()), "[version]\nversion=2.3.9\n") << Log();
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(LauncherRecord()) == "0\n"; }));
  EXPECT_NE(Log().find("single-instance lock Tovira_Updatel.0.0.1.1_SingleInstance unavailable: cannot lock " +
                       run + "/: another holder keeps it"),
            std::string::npos)
      << Log();
}

// Arguments that name no update end the updater at once with nothing done.
TEST_F(UpdateProgram, ArgumentsWithoutAnUpdateEndIt) {
  PrepareReadySet("2.3.9", {{"libzentor_core.so", "new core"}});
  const struct {
    std::vector<std::string> args;
    const char* line;
  } cases[] = {
      {{}, "cmdlist empty."},
      {{"update_little_version"}, "cmdlist size < 2."},
      {{"update_big_version", "http://127.0.0.1:9/setup.exe"}, "cmdlist size < 3"},
      {{"update_everything", "2.3.9"}, "unknown command update_everything"},
      {{"update_little_version", "2.3.9\nversion=9.9.9"}, "version is no dotted version."},
      {{"update_little_version", "../2.3.9"}, "version is no dotted version."},
      {{"update_little_version", "2.3."}, "version is no dotted version."},
      {{"update_big_version", "http://127.0.0.1:9/setup.exe", "-5"}, "filesize is no positive number."},
      {{"update_big_version", "http://127.0.0.1:9/setup.exe", "12abc"}, "filesize is no positive number."},
  };
  for (const auto& c : cases) {
    auto updater = Start(c.args);
    EXPECT_EQ(updater->Wait(), 0) << c.line << updater->output();
    EXPECT_NE(Log().find(c.line), std::string::npos) << c.line;
  }
  EXPECT_EQ(ReadFile(VerIni()), kOldVerIni);
  EXPECT_TRUE(FileExists(UpdateFolder() + "update.db"));
  EXPECT_FALSE(FileExists(prog_ + "/libzentor_core.so"));
  EXPECT_FALSE(FileExists(LauncherRecord()));
}

// While one updater downloads, a second one ends at once without a window
// and without touching anything.
TEST_F(UpdateProgram, SecondUpdaterEndsAtOnce) {
  zv_test::HttpFaultServer server;
  auto route = zv_test::HttpRoute::Body("/setup.exe", std::string(10000, 'x'));
  route.stall_after = 100;
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());
  PrepareReadySet("2.3.9", {{"libzentor_core.so", "new core"}});

  auto first = Start({"update_big_version", server.Url(route.path), "10000", std::string(64, 'a')});
  ASSERT_TRUE(WaitUntil([&] { return Log().find("taskid=") != std::string::npos || !first->Running(); }));
  ASSERT_TRUE(first->Running()) << first->output();

  auto second = Start({"update_little_version", "2.3.9"});
  EXPECT_EQ(second->Wait(), 0) << second->output();
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(ReadFile(VerIni()), kOldVerIni);
  EXPECT_TRUE(FileExists(UpdateFolder() + "update.db"));
  EXPECT_FALSE(FileExists(prog_ + "/libzentor_core.so"));
  const std::string log = Log();
  EXPECT_EQ(log.find("update.exe start."), log.rfind("update.exe start.")) << log;
  first->Terminate();
  first->Wait();
}

// An installer URL that carries secrets: no file under the private HOME and
// no console line of the updater or its library shows one.
TEST_F(UpdateProgram, SecretsReachNeitherLogNorConsole) {
  zv_test::HttpFaultServer server;
  ASSERT_TRUE(server.Start());
  const std::string url = zv_test::UrlWithSecrets(server.Url("/dl/Tovira_setup.exe"));
  auto route = zv_test::HttpRoute::Body(
      url.substr(url.find("/dl/")),
      "#!/bin/sh\n: > " + update_test::ShellQuote(tmp_ / "installer.txt") + "\n");
  server.AddRoute(route);

  auto updater = Start({"update_big_version", url, std::to_string(route.body.size()), Sha256Of(route.body)});
  EXPECT_EQ(updater->Wait(), 0) << updater->output();
  ASSERT_TRUE(WaitUntil([&] { return FileExists(tmp_ / "installer.txt"); })) << Log();

  std::string written = updater->output();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home_))
    if (entry.is_regular_file() && entry.path().extension() != ".db") written += ReadFile(entry.path().string());
  EXPECT_EQ(written.find(zv_test::kSecretMarker), std::string::npos) << written;
  EXPECT_NE(Log().find("update big url=" + server.Url("/dl/Tovira_setup.exe") + "?uid=5&sessionkey=****(10)&"),
            std::string::npos)
      << Log();
}

// The installer comes from a real web server and is started (no shell, no
// arguments) once it is whole: it has the size it was announced with, or,
// announced with 0, the size the server gave.
TEST_F(UpdateProgram, BigUpdateDownloadsAndStartsTheInstaller) {
  const std::string www = zv_test::MakeTempFolder("update-www");
  ASSERT_FALSE(www.empty());
  chmod(www.c_str(), 0755);
  const std::string installer =
      "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" > " + update_test::ShellQuote(tmp_ / "installer.txt") + "\n";
  ASSERT_EQ(mkdir((www + "/dl").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFile(www + "/dl/Tovira_setup.exe", installer, 0644));
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(www)) << nginx.error();

  for (const std::string& size : {std::to_string(installer.size()), std::string("0")}) {
    SCOPED_TRACE("size " + size);
    std::filesystem::remove(tmp_ / "installer.txt");
    // A stored ready set is dropped once the update is done.
    PrepareReadySet("2.3.9", {{"libzentor_core.so", "new core"}});
    auto updater = Start({"update_big_version", nginx.Url("/dl/Tovira_setup.exe"), size, Sha256Of(installer)});
    EXPECT_EQ(updater->Wait(), 0) << updater->output();

    const std::string saved = DataFolder() + "update/tovira_setup.exe";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(tmp_ / "installer.txt") == saved + "\n0\n"; }))
        << ReadFile(tmp_ / "installer.txt") << Log();
    EXPECT_EQ(ReadFile(saved), installer);
    EXPECT_EQ(update_test::FileMode(saved), 0700u);
    EXPECT_FALSE(FileExists(saved + ".downloading"));
    EXPECT_FALSE(FileExists(UpdateFolder() + "update.db"));
    EXPECT_FALSE(FileExists(LauncherRecord()));
    EXPECT_EQ(ReadFile(VerIni()), kOldVerIni);
  }
  nginx.Stop();
  zv_test::RemoveTree(www);
  const std::string log = Log();
  EXPECT_NE(log.find("connevent:evetntype=6"), std::string::npos) << log;
  EXPECT_NE(log.find("closeevent start setup"), std::string::npos) << log;
}

// A downloaded script that does not match the offer's digest (all zeros) is
// removed and never run; the updater shows the download's error instead.
TEST_F(UpdateProgram, InstallerNotMatchingItsDigestIsNotRun) {
  zv_test::HttpFaultServer server;
  const std::string script = "#!/bin/sh\n: > " + update_test::ShellQuote(tmp_ / "installer.txt") + "\n";
  auto route = zv_test::HttpRoute::Body("/dl/Tovira_setup.exe", script);
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());

  auto updater = Start({"update_big_version", server.Url(route.path), std::to_string(script.size()),
                        std::string(64, '0')});
  ASSERT_TRUE(WaitUntil([&] { return Log().find("installer digest does not match") != std::string::npos; }))
      << Log() << updater->output();
  EXPECT_TRUE(updater->Running());
  EXPECT_FALSE(FileExists(DataFolder() + "update/tovira_setup.exe"));
  EXPECT_FALSE(FileExists(tmp_ / "installer.txt"));
  EXPECT_EQ(Log().find("closeevent start setup"), std::string::npos) << Log();
  updater->Terminate();
  updater->Wait();
}

}  // namespace
