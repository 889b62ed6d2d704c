// Crash guard: text dumps (reason and backtrace, never memory contents) for a
// C++ exception escaping a worker's job, and for fatal signals.
//
// Dump file names come from a pattern in which "%s" stands for the thread
// name, the first "%d" for the local date yyyymmdd and the second "%d" for
// the time hhmmss ("%%" is a '%'; nothing else is special). A dump never
// replaces another: when the name exists, "-1", "-2", ... is put before the
// extension. Dumps are written with mode 0600.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kDefaultDumpPattern = "dump-file_%s-%d_%d.dmp";

// Runs work. A C++ exception that escapes it is caught and a dump holding the
// exception text and a backtrace is written into dump_folder (created when
// missing); then the function returns false and the process goes on. True
// when work returned normally. Thread cancellation is passed on. The
// backtrace is the guard's own, taken where the exception was caught.
bool RunGuarded(std::string_view thread_name, const std::string& dump_folder,
                const std::function<void()>& work,
                std::string_view pattern = kDefaultDumpPattern);

// Writes one dump now with the given reason text and the calling thread's
// backtrace. Returns the file's path, nullopt when it could not be written.
std::optional<std::string> WriteCrashDump(std::string_view thread_name,
                                          const std::string& dump_folder,
                                          std::string_view reason,
                                          std::string_view pattern = kDefaultDumpPattern);

// Installs handlers for SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL that
// write a dump (signal, backtrace) into dump_folder with the pattern, using
// async-signal-safe calls only, then re-raise the signal with its default
// action. The file name is prepared here; the handler fills in the crash's
// local date and time with the UTC offset known now. The calling thread gets
// an alternate signal stack so a stack overflow is reported too. Installing
// again replaces the folder, name and pattern. False when the folder cannot
// be created or the handlers cannot be installed.
bool InstallFatalSignalDump(std::string_view process_name, const std::string& dump_folder,
                            std::string_view pattern = kDefaultDumpPattern);

}  // namespace platform
