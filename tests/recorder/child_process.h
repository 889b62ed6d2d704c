// Child processes for the recorder tests: started with a chosen environment
// and their output in a file, waited for with a bound, killed when left.
#pragma once

#include <unistd.h>

#include <string>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace recorder_test {

// ReadFile, WaitUntil, EnvironmentWith, Capture, ChildProcess and TempDir.
using namespace test_support;

inline bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

}  // namespace recorder_test
