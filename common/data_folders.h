// The process-wide data folders: the user's Documents folder, the data folder
// "ToviraFiles" inside it and its "debuglogs" folder. Each is resolved and
// created (mode 0700) on first use, safely across threads, and then kept for
// the life of the process. The rule is platform::DataRootDir's, which the
// libraries' "ZarvikFiles" folders share.
#pragma once

#include <string>

#include "platform/folders/folders.h"

namespace common {

inline constexpr const char* kDataDirName = platform::kToviraFiles;

// The Documents folder without a final separator; $HOME/tovira (created when
// missing) when there is none. Never null.
const char* GetDocumentsDir();
// Documents folder + "/" + name + "/". The first call's name is kept.
const char* GetDataDir(const char* name = kDataDirName);
// GetDataDir("ToviraFiles") + "debuglogs/".
const char* GetDebugLogsDir();
// GetDataDir("ToviraFiles") + "logfile/", the folder of the programs' daily
// log files.
std::string GetLogFileDir();

}  // namespace common
