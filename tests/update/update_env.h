// Helpers of the updater tests: temporary folders, files, waiting, child
// processes with an environment of their own, and shell commands.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace update_test {

// ReadFile, Eventually, EnvironmentWith, Capture, ChildProcess and TempDir.
using namespace test_support;

inline bool WriteFile(const std::string& path, const std::string& data, mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
    if (!out) return false;
  }
  return ::chmod(path.c_str(), mode) == 0;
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
