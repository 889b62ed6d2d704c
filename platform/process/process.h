// Starting programs without a shell, finding running programs by name.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Starts program with the arguments (argv[0] is the program as given; args
// follow) through posix_spawn: no shell ever sees them. A program without '/'
// is searched in PATH. The child gets its own session, default signal
// handling and an empty signal mask; working_dir (when not empty) becomes its
// working folder. The child is reaped by the library's reaper thread (owned,
// stopped and joined at exit), so it never remains a zombie and no
// process-wide SIGCHLD setting is touched. Returns the child's pid, nullopt when it could not be started.
std::optional<pid_t> SpawnDetached(const std::string& program,
                                   const std::vector<std::string>& args = {},
                                   const std::string& working_dir = "");

pid_t CurrentProcessId();

// Pids of the running processes whose program file's base name
// (/proc/<pid>/exe) or name (/proc/<pid>/comm, 15 characters at most) equals
// name. The current process is included when it matches.
std::vector<pid_t> FindProcessesByName(std::string_view name);

// The program file of a running process (/proc/<pid>/exe); nullopt when it
// cannot be read (gone, or another user's process).
std::optional<std::string> ProcessExePath(pid_t pid);

}  // namespace platform
