// What a shared library exports, read with the binutils tool `nm` (not with
// the loader the library is used through), and the check that it is exactly
// a given list.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace zv_test {

// The names of the dynamic symbols the library at path defines; when nm
// fails the test fails and the set is empty.
inline std::set<std::string> DefinedSymbols(const std::string& path) {
  const std::string cmd = "nm -D --defined-only --format=posix '" + path + "'";
  std::set<std::string> names;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << cmd;
    return names;
  }
  std::string out;
  char buffer[4096];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) names.insert(line.substr(0, line.find(' ')));
  return names;
}

// The library at path defines exactly the expected names, and each is
// reachable with dlsym through handle (the library as its host loads it).
inline void ExpectExactExports(const std::string& path, void* handle,
                               const std::set<std::string>& expected) {
  EXPECT_EQ(DefinedSymbols(path), expected);
  ASSERT_NE(handle, nullptr) << path;
  for (const std::string& name : expected)
    EXPECT_NE(::dlsym(handle, name.c_str()), nullptr) << name;
}

}  // namespace zv_test
