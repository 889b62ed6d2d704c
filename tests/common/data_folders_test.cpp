// Data folders: each case runs in a child process, since the folders are
// resolved once per process, with HOME and XDG_CONFIG_HOME in a temp folder.
#include "common/data_folders.h"
#include "platform/test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace common {
namespace {

namespace fs = std::filesystem;

class DataFolders : public ::testing::Test {
 protected:
  // Fails the test when the temp folder could not be made.
  void SetUp() override { ASSERT_FALSE(home_.empty()); }

  // Runs check in a forked child with HOME set to the temp folder; the
  // child's exit code is the number of failed expectations.
  void InChild(const std::function<int()>& check) {
    // The fork gives each case a fresh process, so the folders are resolved anew, and setting the
    // environment only in the child leaves the parent's environment alone for later tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      setenv("HOME", home_.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home_ + "/.config").c_str(), 1);
      // _exit skips atexit handlers and the stdio flush, so output buffered in the parent before
      // the fork is not written a second time by the child.
      _exit(check());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child ended by a signal, such as a crash, fails here rather than being read as an exit
    // code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  static int Mode(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    return st.st_mode & 0777;
  }

  platform_test::TempDir tmp_;
  // home_ is declared after tmp_, so tmp_ exists when its path is read; swapping the two members
  // would read an unbuilt object.
  std::string home_ = tmp_.path();
};

// Gtest assertions in the child would not reach the parent, so failures are printed to stderr and
// counted into the exit code.
#define CHILD_EXPECT(cond)                                                    \
  do {                                                                        \
    if (!(cond)) {                                                            \
      fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond);      \
      ++failures;                                                             \
    }                                                                         \
  } while (0)

// The documents folder comes from the XDG_DOCUMENTS_DIR line with $HOME expanded; the data and log
// folders below it end in '/' and are created with mode 0700.
TEST_F(DataFolders, DocumentsFolderFromXdgUserDirs) {
  fs::create_directories(home_ + "/.config");
  fs::create_directories(home_ + "/Dokumente");
  std::ofstream(home_ + "/.config/user-dirs.dirs")
      << "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
  std::string home = home_;
  InChild([home] {
    int failures = 0;
    CHILD_EXPECT(std::string(GetDocumentsDir()) == home + "/Dokumente");
    CHILD_EXPECT(std::string(GetDataDir()) == home + "/Dokumente/ToviraFiles/");
    CHILD_EXPECT(std::string(GetDebugLogsDir()) == home + "/Dokumente/ToviraFiles/debuglogs/");
    CHILD_EXPECT(fs::is_directory(home + "/Dokumente/ToviraFiles/debuglogs"));
    CHILD_EXPECT(Mode(home + "/Dokumente/ToviraFiles") == 0700);
    CHILD_EXPECT(Mode(home + "/Dokumente/ToviraFiles/debuglogs") == 0700);
    return failures;
  });
}

// Without a documents folder or user-dirs.dirs, a folder directly in HOME is made with mode 0700
// and used instead.
TEST_F(DataFolders, FallsBackWhenDocumentsIsMissing) {
  std::string home = home_;
  InChild([home] {
    int failures = 0;
    CHILD_EXPECT(std::string(GetDocumentsDir()) == home + "/tovira");
    CHILD_EXPECT(Mode(home + "/tovira") == 0700);
    CHILD_EXPECT(std::string(GetDataDir("ToviraFiles")) == home + "/tovira/ToviraFiles/");
    return failures;
  });
}

// The first name given to GetDataDir fixes the data folder for the process; a later name is
// ignored and the same pointer comes back.
TEST_F(DataFolders, FirstNameWinsAndValuesNeverChange) {
  fs::create_directories(home_ + "/Documents");
  std::string home = home_;
  InChild([home] {
    int failures = 0;
    const char* first = GetDataDir("OtherFiles");
    CHILD_EXPECT(std::string(first) == home + "/Documents/OtherFiles/");
    CHILD_EXPECT(GetDataDir("ToviraFiles") == first);
    CHILD_EXPECT(std::string(GetDebugLogsDir()) == home + "/Documents/OtherFiles/debuglogs/");
    // Later changes of the environment do not move the folders.
    setenv("HOME", "/nonexistent", 1);
    CHILD_EXPECT(std::string(GetDocumentsDir()) == home + "/Documents");
    return failures;
  });
}

// Sixteen threads make the first call at once; equal pointers show a single resolution that all of
// them share.
TEST_F(DataFolders, ConcurrentFirstUseAgrees) {
  fs::create_directories(home_ + "/Documents");
  InChild([] {
    int failures = 0;
    std::vector<std::thread> threads;
    std::vector<const char*> seen(16);
    for (size_t i = 0; i < seen.size(); ++i) {
      // Each thread writes only its own slot, so seen needs no lock.
      threads.emplace_back([&seen, i] { seen[i] = GetDebugLogsDir(); });
    }
    for (auto& t : threads) t.join();
    for (const char* p : seen) CHILD_EXPECT(p == seen[0]);
    CHILD_EXPECT(fs::is_directory(seen[0]));
    return failures;
  });
}

}  // namespace
}  // namespace common
