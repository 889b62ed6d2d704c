// Shared helpers of the novaq tests.
#include "novaq/test_env.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace novaq_test {

namespace {

std::string MakeHome() {
  const std::string pattern = zv_test::MakeTempFolder("novaq-test");
  if (pattern.empty()) throw std::runtime_error("mkdtemp failed");
  setenv("HOME", pattern.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
  // The data folders lie in Documents when it exists (as on a desktop).
  mkdir((pattern + "/Documents").c_str(), 0700);
  return pattern;
}

// Set before main, so no code under test has read HOME yet.
const std::string g_home = MakeHome();

// Removes the test HOME when the process ends.
struct RemoveHome {
  ~RemoveHome() { zv_test::RemoveTree(g_home); }
} g_remove_home;

}  // namespace

const std::string& TestHome() { return g_home; }

std::string UpdateFolder() { return g_home + "/Documents/ZarvikFiles/update/"; }

std::string MakeTempDir() {
  static std::atomic<int> n{0};
  const std::string dir = g_home + "/t" + std::to_string(n++);
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::string MakeWebRoot() {
  const std::string folder = zv_test::MakeTempFolder("novaq-www");
  if (!folder.empty()) chmod(folder.c_str(), 0755);
  return folder;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = pclose(p);
  if (status != nullptr) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

std::string Md5Hex(const std::string& data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < len; ++i) {
    std::snprintf(two, sizeof two, "%02x", md[i]);
    hex += two;
  }
  return hex;
}

}  // namespace novaq_test
