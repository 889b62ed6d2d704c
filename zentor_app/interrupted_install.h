// An update install that a kill interrupted, completed before the launcher
// starts anything.
#pragma once

namespace zentor {

// Completes the program folder's interrupted install (file-copy layer's
// journal), with a log line; false when a mixed set is left that could not
// be completed, and then nothing may be started from it.
bool CompleteInterruptedInstall();

}  // namespace zentor
