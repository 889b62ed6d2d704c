// Runs a test case as a host program of its own: the test executable copies
// itself into a fresh program folder (with config/ fixtures and a private
// HOME) and runs just this case there, so the library under test sees that
// folder as the host's program folder and each case starts from fresh tables.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>

#include "support/test_files.h"

namespace pelliq_test {

// File name in config/ -> content.
using ConfigFiles = std::map<std::string, std::string>;

// In the parent: prepares the folder, runs this case in the copy, checks that
// it passed and returns false (the caller returns). In the copy: returns true.
bool EnterProgramFolder(const ConfigFiles& files);

// Paths of the case's folders (valid in the copy).
std::string ProgramDir();  // with trailing '/'
std::string HomeDir();     // without trailing '/'
std::string UserDataDir(); // <HOME>/Documents/ZarvikFiles/

// The library's standard error while the object lives, in a file.
class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  std::string Text() const;

 private:
  std::string path_;
  int saved_ = -1;
};

using zv_test::Exists;
using zv_test::ReadFile;
// Writes the file, making the folders on its way.
void WriteFile(const std::string& path, const std::string& bytes);

// libpelliq.so from the build's program folder, loaded as a host loads it.
class Library {
 public:
  Library();
  ~Library();
  template <typename F>
  F* Fn(const char* name) const {
    void* p = dlsym(handle_, name);
    if (!p) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F*>(p);
  }
  void* handle() const { return handle_; }

 private:
  void* handle_;
};

}  // namespace pelliq_test

// Looks an export up by its own name with the type the public header gives.
#define PELLIQ_FN(lib, name) (lib).Fn<decltype(name)>(#name)

#define PELLIQ_ENTER_PROGRAM_FOLDER(...) \
  if (!::pelliq_test::EnterProgramFolder(__VA_ARGS__)) return
