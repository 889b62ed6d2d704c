// Small file helpers of the download tests: whole-file reads and writes, a
// test for a path, and reproducible random bytes.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zv_test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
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

}  // namespace zv_test
