// Process helpers: the single-instance lock of the recorder and the updater,
// running a program with administrator rights, and crash dumps of worker
// threads.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// What AcquireInstanceMutex found.
enum class InstanceMutex {
  kAcquired,       // this process holds the lock now
  kHeldElsewhere,  // another instance holds it
  kUnavailable,    // no lock could be had (logged); nobody is known to hold it
};

// Takes the single-instance lock of this name for the life of the process.
// One process-wide slot: a second call replaces the lock kept by the first.
InstanceMutex AcquireInstanceMutex(const char* name);
void ReleaseInstanceMutex();

// Starts program with administrator (root) rights and the parameters, one
// command-line text split into arguments as Windows splits one: through
// pkexec, which asks the user, or directly when this process is elevated
// already. A program without '/' is looked up in PATH. True when it was
// started (the user may still refuse pkexec); false with a log line when the
// program is not found, pkexec is not installed or the start failed.
bool RunAsAdmin(const char* program, const char* parameters);
// True when the process has administrator rights: an effective uid of 0.
bool IsProcessElevated();

namespace detail {
// The argument vector RunAsAdmin starts ([pkexec,] program, arguments...);
// nullopt, logged, when it cannot run the program.
std::optional<std::vector<std::string>> RunAsAdminCommand(std::string_view program,
                                                          std::string_view parameters,
                                                          bool elevated);
// A command-line text split by the rules of Windows' CommandLineToArgvW for
// the arguments after the program: blanks separate, double quotes group,
// backslashes escape only a double quote, "" inside quotes is a quote.
std::vector<std::string> SplitCommandLine(std::string_view text);
}  // namespace detail

// Writes "dump-file_<name>-<yyyymmdd>_<hhmmss>.dmp" into the folder: the
// exception text (null: a dump of the calling thread at this point, after
// printing "raising exception") and a backtrace. Failures are not reported.
void WriteMiniDump(const char* folder, const char* name, const char* exception_text);

// Runs a worker thread's body; an exception that escapes it is written as a
// dump named `name` into GetDebugLogsDir() and the body's work ends there.
// True when the body returned normally.
bool RunWithCrashDump(const char* name, const std::function<void()>& body);

}  // namespace common
