// Temporary folders of the tests: a fresh folder per test (TempDir), removed
// with everything in it, and the same as two calls for the code that keeps a
// path (MakeTempFolder, RemoveTree).
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zv_test {

// A new folder under $TMPDIR (or /tmp) named tag-XXXXXX; empty on failure.
inline std::string MakeTempFolder(std::string_view tag) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/" + std::string(tag) + "-XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

// Removes a folder and everything below it.
inline void RemoveTree(const std::string& path) {
  std::error_code ignored;
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

}  // namespace zv_test

namespace test_support {

// path() is empty when the folder could not be made.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "zvtest") : path_(zv_test::MakeTempFolder(prefix)) {}
  ~TempDir() { zv_test::RemoveTree(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  std::string operator/(std::string_view name) const { return File(name); }

 private:
  std::string path_;
};

}  // namespace test_support
