// The process-wide data folders, resolved once and kept.
#include "common/data_folders.h"

#include <mutex>

#include "common/path_utils.h"

namespace common {

const char* GetDocumentsDir() { return platform::DataRootDir().c_str(); }

const char* GetDataDir(const char* name) {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [name] {
    // Runs once per process, so a later call's name is ignored. A null name gives the Documents
    // folder itself with a trailing separator.
    dir = name != nullptr ? platform::DataFolder(name) : platform::DataRootDir() + "/";
  });
  return dir.c_str();
}

const char* GetDebugLogsDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    dir = std::string(GetDataDir(kDataDirName)) + "debuglogs";
    // The folder is created before the separator is appended. call_once keeps threads from racing
    // on it.
    platform::MakeDir(dir);
    AppendPathSeparator(dir);
  });
  return dir.c_str();
}

std::string GetLogFileDir() {
  // Unlike the other folders, this one is not cached: it is rebuilt and created on every call.
  std::string dir = std::string(GetDataDir(kDataDirName)) + "logfile";
  platform::MakeDir(dir);
  AppendPathSeparator(dir);
  return dir;
}

}  // namespace common
