// The library log: the daily debug log "update" in novaq's debug-log folder,
// echoed to the standard output.
#pragma once

namespace novaq {

// Creates the library log once; later calls do nothing.
void EnsureLibraryLog();

// Formats at most 2047 characters and, their secrets masked, writes them to
// the library log when it exists and always prints them followed by CR LF.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace novaq
