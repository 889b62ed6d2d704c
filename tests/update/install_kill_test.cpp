// A small update's install killed (SIGKILL, in a forked child) after each of
// its steps: the launcher zentor_app that runs next, from the same program
// folder, starts the client on the old set or on the whole new one (version
// file included), never on a mix, and no temporary file is left there. The
// same over a mixed set whose journal cannot be completed: until an install
// has put its files in place, the launcher starts only the updater's repair.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Update/ready_set_install.h"
#include "platform/filecopy/filecopy.h"
#include "support/file_size_limit.h"
#include "update/update_env.h"

namespace {

namespace fs = std::filesystem;
using update_test::ReadFile;
using update_test::WriteFile;

// A private HOME: the version file is staged in its data folder.
const update_test::TempDir& g_home = update_test::ProcessHome("install-kill");

using Files = std::map<std::string, std::string>;  // path below the program folder -> bytes

const Files kOldSet = {{"libzentor_core.so", "old core"},
                       {"lib/libq.so", "old q"},
                       {"res/skin.dat", "old skin"},
                       {"config/ver.ini", "[version]\nversion=2.3.4\n"}};
const Files kReady = {{"libzentor_core.so", "new core"}, {"lib/libq.so", "new q"}, {"plugins/new.so", "new plugin"}};
const Files kNewSet = {{"libzentor_core.so", "new core"},
                       {"lib/libq.so", "new q"},
                       {"res/skin.dat", "old skin"},
                       {"plugins/new.so", "new plugin"},
                       {"config/ver.ini", "[version]\nversion=2.3.9\n"}};

// Records that it ran, with its arguments, as the desktop client or the
// updater.
constexpr char kStandIn[] = "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.part\"\nmv \"$0.part\" \"$0.started\"\n";

// The regular files below folder but the launcher's own and the stand-ins'.
Files Contents(const std::string& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_regular_file() && name != "zentor_app" && name != "libnovaq.so" && !name.starts_with("tovira") &&
        !name.starts_with("Update")) {
      files[name] = ReadFile(entry.path().string());
    }
  }
  return files;
}

std::string Listing(const Files& files) {
  std::string list;
  for (const auto& [name, data] : files) list += name + "=" + data + "\n";
  return list;
}

class InstallKill : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

  // A program folder holding the old set, the launcher and a client.
  std::string MakeProgramFolder(int run) {
    const std::string prog = tmp_ / ("prog" + std::to_string(run));
    fs::create_directories(prog);
    for (const auto& [name, data] : kOldSet) {
      fs::create_directories(fs::path(prog + "/" + name).parent_path());
      EXPECT_TRUE(WriteFile(prog + "/" + name, data));
    }
    fs::copy_file(ZV_ZENTOR_PATH, prog + "/zentor_app");
    fs::copy_file(ZV_NOVAQ_PATH, prog + "/libnovaq.so");
    EXPECT_TRUE(WriteFile(prog + "/tovira", kStandIn, 0755));
    return prog;
  }

  std::vector<std::string> Items() {
    std::vector<std::string> items;
    fs::create_directories(tmp_ / "ready");
    for (const auto& [name, data] : kReady) {
      const std::string source = tmp_ / "ready" + "/" + fs::path(name).filename().string();
      EXPECT_TRUE(WriteFile(source, data, 0600));
      items.push_back(source + "*" + name + "*false");
    }
    return items;
  }

  // Runs the install in a child that kills itself right after step
  // kill_after (kBeforeFirstJournal: right before its first journal takes
  // its name); true when the child was killed, false when it ran to its end.
  static constexpr int kBeforeFirstJournal = -1;
  bool InstallKilledAfter(const std::string& prog, int kill_after) {
    const std::vector<std::string> items = Items();
    const pid_t child = fork();
    if (child == 0) {
      platform::CopyStepHookForTesting hook(
          [kill_after](int step) {
            if (step == kill_after) raise(SIGKILL);
          },
          [kill_after] {
            if (kill_after == kBeforeFirstJournal) raise(SIGKILL);
          });
      _exit(update_flow::CopyReadySet(prog, items, "2.3.9").ok() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  // Runs the launcher, with no ready set and no update offered: what it
  // started ("tovira" or "Update") and that program's arguments, one a line.
  std::pair<std::string, std::string> Launch(const std::string& prog, int run) {
    const std::string home = tmp_ / ("home" + std::to_string(run));
    fs::create_directories(home + "/Documents");
    for (const char* name : {"tovira", "Update"}) fs::remove(prog + "/" + name + ".started");
    update_test::ChildProcess launcher(prog + "/zentor_app", {},
                                       update_test::EnvironmentWith({{"HOME", home}, {"XDG_CONFIG_HOME", home}}),
                                       tmp_ / ("launcher" + std::to_string(run) + ".txt"));
    EXPECT_EQ(launcher.Wait(), 0) << launcher.output();
    std::pair<std::string, std::string> started;
    EXPECT_TRUE(update_test::WaitUntil([&] {
      for (const char* name : {"tovira", "Update"}) {
        if (update_test::FileExists(prog + "/" + name + ".started")) {
          started = {name, ReadFile(prog + "/" + name + ".started")};
          return true;
        }
      }
      return false;
    }));
    return started;
  }

  update_test::TempDir tmp_{"install-kill"};
};

TEST_F(InstallKill, TheLauncherStartsTheOldOrTheNewSetNeverAMix) {
  int old_sets = 0, new_sets = 0;
  bool killed = true;
  for (int step = 0; killed; ++step) {
    SCOPED_TRACE("killed after step " + std::to_string(step));
    const std::string prog = MakeProgramFolder(step);
    killed = InstallKilledAfter(prog, step);
    ASSERT_EQ(Launch(prog, step).first, "tovira");

    const Files found = Contents(prog);
    EXPECT_TRUE(found == kOldSet || found == kNewSet) << Listing(found);
    old_sets += found == kOldSet ? 1 : 0;
    new_sets += found == kNewSet ? 1 : 0;
    for (const auto& entry : fs::recursive_directory_iterator(prog)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.find(".copy-") != std::string::npos || name.find(".tmp-") != std::string::npos)
          << entry.path();
    }
    ASSERT_LT(step, 50) << "the install never ran to its end";
  }
  // Kills before the journal of renames leave the old set, later ones the new.
  EXPECT_GT(old_sets, 1);
  EXPECT_GT(new_sets, 1);
}

// A mixed set whose journal cannot be read (an install that was cut off; a
// file, or a folder, a FIFO or a link in its place), then a small update
// whose copy stops before its renames are journalled: the folder stays
// unfinished, so the launcher with no ready set starts the updater's small
// update of the installed version, never the client. Once a copy has
// journalled its renames, the client starts on the whole new set.
TEST_F(InstallKill, AnInstallOverAnUnfinishedOneStoppedBeforeItsRenamesLeavesItUnfinished) {
  Files mixed = kOldSet;
  mixed["libzentor_core.so"] = "new core";
  // The steps of the install of kReady: the journal of folders, four
  // temporary files (ver.ini the last), the journal of renames.
  constexpr int kRenamesJournalled = 5;
  const std::string outside = tmp_ / "outside.txt";
  ASSERT_TRUE(WriteFile(outside, "outside"));
  const auto garbage = [](const std::string& journal) {
    ASSERT_TRUE(WriteFile(journal, "zv-copy-journal 1\nfolder 99\n"));
  };
  const auto killed_before_its_journal = [&](const std::string& prog) {
    EXPECT_TRUE(InstallKilledAfter(prog, kBeforeFirstJournal));
  };
  const struct {
    const char* what;
    std::function<void(const std::string& prog)> install;
    bool renames_journalled = false;
    std::function<void(const std::string& journal)> unreadable = nullptr;  // empty: garbage
  } cases[] = {
      {"a ready file missing", [&](const std::string& prog) {
         std::vector<std::string> items = Items();
         fs::remove(items.back().substr(0, items.back().find('*')));
         EXPECT_FALSE(update_flow::CopyReadySet(prog, items, "2.3.9").ok());
       }},
      {"a write that fails", [&](const std::string& prog) {
         std::vector<std::string> items = Items();
         const std::string big = tmp_ / "ready/big.dat";
         ASSERT_TRUE(WriteFile(big, std::string(64 * 1024, 'b')));
         items.push_back(big + "*res/big.dat*false");
         test_support::ScopedFileSizeLimit limit(4096);
         ASSERT_TRUE(limit.ok());
         EXPECT_FALSE(update_flow::CopyReadySet(prog, items, "2.3.9").ok());
       }},
      {"killed after the journal of folders", [&](const std::string& prog) {
         EXPECT_TRUE(InstallKilledAfter(prog, 0));
       }},
      {"killed after a temporary file", [&](const std::string& prog) {
         EXPECT_TRUE(InstallKilledAfter(prog, 1));
       }},
      {"killed after the journal of renames", [&](const std::string& prog) {
         EXPECT_TRUE(InstallKilledAfter(prog, kRenamesJournalled));
       }, true},
      {"a folder journal, killed before the new one takes its place", killed_before_its_journal, false,
       [](const std::string& journal) {
         ASSERT_TRUE(fs::create_directory(journal));
         ASSERT_TRUE(WriteFile(journal + "/inside", "x"));
       }},
      {"a FIFO journal, killed before the new one takes its place", killed_before_its_journal, false,
       [](const std::string& journal) { ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0); }},
      {"a link journal, killed before the new one takes its place", killed_before_its_journal, false,
       [&](const std::string& journal) { fs::create_symlink(outside, journal); }},
  };
  int run = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prog = MakeProgramFolder(run);
    ASSERT_TRUE(WriteFile(prog + "/libzentor_core.so", "new core"));
    ASSERT_TRUE(WriteFile(prog + "/Update", kStandIn, 0755));
    (c.unreadable ? c.unreadable : garbage)(prog + "/.copy-journal");
    c.install(prog);
    if (c.renames_journalled) {
      // Every temporary file written, none renamed yet.
      Files targets;
      size_t hidden = 0;
      for (const auto& [name, data] : Contents(prog)) {
        if (fs::path(name).filename().string().starts_with(".")) {
          ++hidden;
        } else {
          targets[name] = data;
        }
      }
      EXPECT_EQ(targets, mixed) << Listing(targets);
      EXPECT_EQ(hidden, 1 + kReady.size() + 1);  // the journal, the files, ver.ini
      EXPECT_EQ(Launch(prog, run++).first, "tovira");
      const Files found = Contents(prog);
      EXPECT_EQ(found, kNewSet) << Listing(found);
      continue;
    }

    EXPECT_EQ(Launch(prog, run++), std::make_pair(std::string("Update"), std::string("update_little_version\n2.3.4\n")));
    // The unreadable journal still stands (with the new one beside it when
    // that was to be exchanged with a folder); nothing else of the copy does.
    EXPECT_TRUE(fs::exists(fs::symlink_status(prog + "/.copy-journal")));
    Files found = Contents(prog);
    std::erase_if(found, [](const auto& file) { return file.first.starts_with(".copy-journal"); });
    EXPECT_EQ(found, mixed) << Listing(found);
    for (const auto& entry : fs::recursive_directory_iterator(prog)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.starts_with(".copy-journal") ||
                  (name.find(".copy-") == std::string::npos && name.find(".tmp-") == std::string::npos))
          << entry.path();
    }

    ASSERT_TRUE(update_flow::CopyReadySet(prog, Items(), "2.3.9").ok());
    EXPECT_EQ(Launch(prog, run++).first, "tovira");
    found = Contents(prog);
    EXPECT_EQ(found, kNewSet) << Listing(found);
    EXPECT_FALSE(fs::exists(fs::symlink_status(prog + "/.copy-journal")));
    EXPECT_EQ(ReadFile(outside), "outside");
  }
}

}  // namespace
