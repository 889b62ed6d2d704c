// The process-wide data folders, resolved once and kept.
#include "common/data_folders.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "common/path_utils.h"
#include "platform/folders/folders.h"

namespace common {

namespace {

// Used only when there is no home folder at all.
std::string LastResortDir() { return "/tmp/tovira-" + std::to_string(getuid()); }

}  // namespace

const char* GetDocumentsDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    dir = platform::DocumentsDir();
    if (!dir.empty() && IsExistingDirectory(dir.c_str())) return;
    dir = platform::FallbackDataDir();
    if (dir.empty()) dir = LastResortDir();
    platform::MakeDir(dir);
  });
  return dir.c_str();
}

const char* GetDataDir(const char* name) {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [name] {
    dir = GetDocumentsDir();
    AppendPathSeparator(dir);
    if (name != nullptr) dir += name;
    if (!dir.empty()) platform::MakeDir(dir);
    AppendPathSeparator(dir);
  });
  return dir.c_str();
}

const char* GetDebugLogsDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    dir = std::string(GetDataDir(kDataDirName)) + "debuglogs";
    platform::MakeDir(dir);
    AppendPathSeparator(dir);
  });
  return dir.c_str();
}

}  // namespace common
