// An update install that a kill interrupted, completed before the launcher
// starts anything.
#pragma once

namespace zentor {

// Completes the program folder's interrupted install (file-copy layer's
// journal), with a log line; false when a mixed set is left that could not
// be completed, and then nothing may be started from it but the updater.
bool CompleteInterruptedInstall();

// For a set that could not be completed: starts the updater's small update
// of the installed version. With that version's files ready its copy
// replaces the unfinished install; without them the update fails with the
// updater's message to install again. True when the updater started.
bool RepairInterruptedInstall();

}  // namespace zentor
