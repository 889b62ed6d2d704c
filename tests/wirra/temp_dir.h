// A temporary folder per test, removed with everything in it, and files.
#pragma once

#include "support/temp_dir.h"
#include "support/test_files.h"

namespace wirra_test {

using test_support::TempDir;

using zv_test::ReadFile;
using zv_test::WriteFile;

}  // namespace wirra_test
