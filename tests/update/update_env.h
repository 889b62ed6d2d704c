// Helpers of the updater tests: temporary folders, files, waiting, child
// processes with an environment of their own, and shell commands.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace update_test {

// ReadFile, WaitUntil, EnvironmentWith, Capture, ChildProcess and TempDir.
using namespace test_support;

inline bool WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
}

// A private HOME (and no XDG_CONFIG_HOME) for the whole process, in a
// folder named by tag; set on the first call, which a test program makes
// from a static initialiser so that it comes before anything reads them.
inline TempDir& ProcessHome(const char* tag) {
  static TempDir home(tag);
  static const bool set = [] {
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    return true;
  }();
  (void)set;
  return home;
}

inline bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline mode_t FileMode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace update_test
