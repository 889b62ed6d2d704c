// The small update's install as the launcher sees it: the ready files and,
// last, config/ver.ini with the new version go into place under one journal
// of the file-copy layer, so that a kill leaves either the old set or one
// that the next start of the updater or the launcher completes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status/status.h"

namespace update_flow {

// Copies the items ("<source>*<target>*<true|false>") into the installation
// folder root and then config/ver.ini naming version, its other lines kept;
// the reason of a failure.
platform::Status CopyReadySet(const std::string& root, const std::vector<std::string>& items,
                              std::string_view version);

// Completes an install of the program folder that a kill interrupted, with
// a log line; false when a mixed set is left that could not be completed.
bool CompleteInterruptedInstall();

}  // namespace update_flow
