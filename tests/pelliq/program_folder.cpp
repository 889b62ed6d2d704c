// Per-case program folders for the pelliq tests.
#include "pelliq/program_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/temp_dir.h"

// Read to copy the parent's environment into the spawned copy.
extern char** environ;

namespace fs = std::filesystem;

namespace pelliq_test {
namespace {

// Set only in the spawned copy, where it holds the case's root folder; its presence is how a
// process knows it is the copy.
constexpr const char* kRootVar = "PELLIQ_TEST_ROOT";

// Empty when unset, that is, in the parent.
std::string Root() {
  const char* r = std::getenv(kRootVar);
  return r ? r : "";
}

}  // namespace

// These paths only mean something in the copy; in the parent the empty root would make this
// "/prog/" at the filesystem root.
std::string ProgramDir() { return Root() + "/prog/"; }
std::string HomeDir() { return Root() + "/home"; }
std::string UserDataDir() { return HomeDir() + "/Documents/ZarvikFiles/"; }

void WriteFile(const std::string& path, const std::string& bytes) {
  // Throws std::filesystem::filesystem_error if a folder on the way cannot be made.
  fs::create_directories(fs::path(path).parent_path());
  zv_test::WriteFile(path, bytes);
}

// The PELLIQ_ENTER_PROGRAM_FOLDER macro returns from the case whenever this returns false. So the
// parent skips the case body, and only the copy runs it against the prepared folder.
bool EnterProgramFolder(const ConfigFiles& files) {
  if (!Root().empty()) return true;  // this is the copy: run the case

  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  const std::string root = zv_test::MakeTempFolder("pelliq-test");
  if (root.empty()) {
    ADD_FAILURE() << "mkdtemp failed";
    return false;
  }
  fs::create_directories(root + "/prog/config");
  // The data folders lie in Documents when it exists (as on a desktop).
  fs::create_directories(root + "/home/Documents");
  for (const auto& [name, content] : files) WriteFile(root + "/prog/config/" + name, content);
  const std::string host = root + "/prog/host";
  // /proc/self/exe is the running test executable, so the copy holds the same cases. Owner-only
  // permissions (0700) keep it executable.
  fs::copy_file("/proc/self/exe", host);
  fs::permissions(host, fs::perms::owner_all);

  // Limits the copy to the case that called this function.
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." +
                       info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // HOME and XDG_* are dropped so the copy's folders come only from its new HOME. GTEST_* is
    // dropped so the parent's gtest settings, such as sharding, cannot keep the case from running.
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("GTEST_")) continue;
    env.emplace_back(v);
  }
  env.push_back(std::string(kRootVar) + "=" + root);
  env.push_back("HOME=" + root + "/home");
  // argv and envp point into host, filter and env, which must stay alive until posix_spawn
  // returns.
  std::vector<char*> argv{const_cast<char*>(host.c_str()), filter.data(), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data());
  EXPECT_EQ(rc, 0) << "cannot start " << host;
  int status = 0;
  if (rc == 0) {
    // Waits again when a signal interrupts waitpid, so the status is never read before the child
    // ends.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its program folder " << root << " (status " << status << ")";
  }
  // The folder is removed whether or not the case passed.
  zv_test::RemoveTree(root);
  return false;
}

// Works only in the copy, since the file lies in the case's root. Stdio is flushed first, so text
// already buffered goes to the old stderr. Descriptor 2 is saved and then pointed at the file; if
// the file cannot be opened, stderr is left as it was.
StderrCapture::StderrCapture() : path_(Root() + "/stderr.txt") {
  std::fflush(stderr);
  saved_ = dup(2);
  const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    dup2(fd, 2);
    close(fd);
  }
}

StderrCapture::~StderrCapture() {
  // Flushed so the case's buffered output lands in the file before descriptor 2 is restored.
  std::fflush(stderr);
  if (saved_ >= 0) {
    dup2(saved_, 2);
    close(saved_);
  }
}

// Flushes first so text still in the stdio buffer is part of the result.
std::string StderrCapture::Text() const {
  std::fflush(stderr);
  return zv_test::ReadFile(path_);
}

// RTLD_NOW resolves every symbol at load time, and RTLD_LOCAL keeps the library's symbols out of
// the global namespace.
Library::Library() : handle_(dlopen(ZV_PROGRAM_DIR "/libpelliq.so", RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

Library::~Library() { dlclose(handle_); }

}  // namespace pelliq_test
