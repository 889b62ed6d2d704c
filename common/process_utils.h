// Process helpers: the single-instance lock of the recorder and the updater,
// and crash dumps of worker threads.
#pragma once

#include <functional>

namespace common {

// Takes the single-instance lock of this name for the life of the process;
// false when another process holds it. One process-wide slot: a second call
// replaces the lock kept by the first.
bool AcquireInstanceMutex(const char* name);
void ReleaseInstanceMutex();

// Writes "dump-file_<name>-<yyyymmdd>_<hhmmss>.dmp" into the folder: the
// exception text (null: a dump of the calling thread at this point, after
// printing "raising exception") and a backtrace. Failures are not reported.
void WriteMiniDump(const char* folder, const char* name, const char* exception_text);

// Runs a worker thread's body; an exception that escapes it is written as a
// dump named `name` into GetDebugLogsDir() and the body's work ends there.
// True when the body returned normally.
bool RunWithCrashDump(const char* name, const std::function<void()>& body);

}  // namespace common
