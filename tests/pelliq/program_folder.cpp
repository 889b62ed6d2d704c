// Per-case program folders for the pelliq tests.
#include "pelliq/program_folder.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace pelliq_test {
namespace {

constexpr const char* kRootVar = "PELLIQ_TEST_ROOT";

std::string Root() {
  const char* r = std::getenv(kRootVar);
  return r ? r : "";
}

}  // namespace

std::string ProgramDir() { return Root() + "/prog/"; }
std::string HomeDir() { return Root() + "/home"; }
std::string UserDataDir() { return HomeDir() + "/Documents/ZarvikFiles/"; }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool EnterProgramFolder(const ConfigFiles& files) {
  if (!Root().empty()) return true;  // this is the copy: run the case

  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string tmpl = (fs::temp_directory_path() / "pelliq-test-XXXXXX").string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp failed";
    return false;
  }
  const std::string root = buf.data();
  fs::create_directories(root + "/prog/config");
  // The data folders lie in Documents when it exists (as on a desktop).
  fs::create_directories(root + "/home/Documents");
  for (const auto& [name, content] : files) WriteFile(root + "/prog/config/" + name, content);
  const std::string host = root + "/prog/host";
  fs::copy_file("/proc/self/exe", host);
  fs::permissions(host, fs::perms::owner_all);

  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." +
                       info->name();
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("GTEST_")) continue;
    env.emplace_back(v);
  }
  env.push_back(std::string(kRootVar) + "=" + root);
  env.push_back("HOME=" + root + "/home");
  std::vector<char*> argv{const_cast<char*>(host.c_str()), filter.data(), nullptr};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), nullptr, nullptr, argv.data(), envp.data());
  EXPECT_EQ(rc, 0) << "cannot start " << host;
  int status = 0;
  if (rc == 0) {
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its program folder " << root << " (status " << status << ")";
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return false;
}

Library::Library() : handle_(dlopen(ZV_PROGRAM_DIR "/libpelliq.so", RTLD_NOW | RTLD_LOCAL)) {
  if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
}

Library::~Library() { dlclose(handle_); }

}  // namespace pelliq_test
