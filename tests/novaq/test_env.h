// Shared helpers of the novaq tests: a private HOME per test process, files,
// and running standard tools.
#pragma once

#include <string>

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace novaq_test {

// The HOME of this test process (a fresh temporary folder).
const std::string& TestHome();
// Where novaq keeps its update files: $HOME/Documents/ZarvikFiles/update/.
std::string UpdateFolder();
// A new empty folder under the test HOME.
std::string MakeTempDir();

// A folder a private nginx can serve (its workers run as another user when
// the tests run as root): readable by all, outside the test HOME.
std::string MakeWebRoot();

using zv_test::ReadFile;
using zv_test::WriteFile;
inline bool FileExists(const std::string& path) { return zv_test::Exists(path); }

// Runs a shell command, returns its standard output; *status gets the exit code.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Single-quoted for the shell.
std::string ShellQuote(const std::string& s);

// MD5 of data as 32 lower-case hexadecimal digits, from OpenSSL's libcrypto.
std::string Md5Hex(const std::string& data);

}  // namespace novaq_test
