// A small update's install killed (SIGKILL, in a forked child) after each of
// its steps: the launcher zentor_app that runs next, from the same program
// folder, starts the client on the old set or on the whole new one (version
// file included), never on a mix, and no temporary file is left there.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Update/ready_set_install.h"
#include "platform/filecopy/filecopy.h"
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

// Records that it ran, as the desktop client.
constexpr char kClientStandIn[] = "#!/bin/sh\n: > \"$0.started\"\n";

// The regular files below folder but the launcher's own and the stand-in's.
Files Contents(const std::string& folder) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).string();
    if (entry.is_regular_file() && name != "zentor_app" && name != "libnovaq.so" && name != "tovira" &&
        name != "tovira.started") {
      files[name] = ReadFile(entry.path().string());
    }
  }
  return files;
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
    EXPECT_TRUE(WriteFile(prog + "/tovira", kClientStandIn, 0755));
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
  // kill_after; true when the child was killed, false when it ran to its end.
  bool InstallKilledAfter(const std::string& prog, int kill_after) {
    const std::vector<std::string> items = Items();
    const pid_t child = fork();
    if (child == 0) {
      platform::CopyStepHookForTesting hook([kill_after](int step) {
        if (step == kill_after) raise(SIGKILL);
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

  // Runs the launcher; true when it started the client.
  bool LaunchClient(const std::string& prog, int run) {
    const std::string home = tmp_ / ("home" + std::to_string(run));
    fs::create_directories(home + "/Documents");
    update_test::ChildProcess launcher(prog + "/zentor_app", {},
                                       update_test::EnvironmentWith({{"HOME", home}, {"XDG_CONFIG_HOME", home}}),
                                       tmp_ / ("launcher" + std::to_string(run) + ".txt"));
    EXPECT_EQ(launcher.Wait(), 0) << launcher.output();
    return update_test::WaitUntil(
        [&] { return update_test::FileExists(prog + "/tovira.started"); });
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
    ASSERT_TRUE(LaunchClient(prog, step));

    const Files found = Contents(prog);
    EXPECT_TRUE(found == kOldSet || found == kNewSet) << [&] {
      std::string list;
      for (const auto& [name, data] : found) list += name + "=" + data + "\n";
      return list;
    }();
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

}  // namespace
