// Small file helpers of the tests: whole-file reads and writes, a test for a
// path, reproducible random bytes, and what another hand may put at a
// download's working name.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace zv_test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Replaces the file's content; false when it could not be written.
inline bool WriteFile(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

inline bool Exists(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) == 0;
}

// n bytes, the same for the same seed.
inline std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = char(gen());
  return out;
}

// Puts kind at a download's working name, as another hand might before or
// while the download writes there: "link" (a symbolic link to elsewhere),
// "hard link" (a second name of elsewhere's file), "another file" (a new
// file moved there) or "second name" (elsewhere is made a second name of the
// file at working). False when it could not be made.
inline bool PutAtWorkingName(std::string_view kind, const std::string& working,
                             const std::string& elsewhere) {
  if (kind == "second name") return ::link(working.c_str(), elsewhere.c_str()) == 0;
  if (kind == "another file") {
    const std::string made = working + ".another";
    return WriteFile(made, "another file") && std::rename(made.c_str(), working.c_str()) == 0;
  }
  ::unlink(working.c_str());
  if (kind == "link") return ::symlink(elsewhere.c_str(), working.c_str()) == 0;
  return kind == "hard link" && ::link(elsewhere.c_str(), working.c_str()) == 0;
}

}  // namespace zv_test
