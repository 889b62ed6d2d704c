// talvo/core: the services below the sessions: texts, string and list
// texts, INI texts, the debug log, folders, locks, timings, the UDP packet
// codec, sockets, resource ids and the host's event callback. Uses only
// common/, platform/ and talvo.h, no other folder of talvo.
//
// CDebugLog: the numbered daily (or fixed-file) text log of talvo and novaq,
// the library log fed by LogMessage, and the registry of named logs.
//
// A line reads "<n>.  <yyyy-mm-dd hh:mm:ss>  <text>\r\n"; the file is opened,
// appended and closed for every line (common::LogFileSink). Line numbers are
// unique per log object and follow each other in its file.
// Every line's secrets are masked (common/secret_mask.h) before it is written
// or printed: Write and WriteLogLine are the only ways out.
#pragma once

#include <atomic>
#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/log_sink.h"
#include "platform/sync/mutex.h"

namespace talvo {

class CDebugLog {
 public:
  // Daily log "<folder><name><yyyymmdd>.txt"; the folder gets a trailing
  // separator.
  CDebugLog(const char* folder, const char* name);
  // A setting holding "/" or "\\" names one fixed file; any other setting is the
  // name of a daily log in the debuglogs folder.
  explicit CDebugLog(const char* setting);

  CDebugLog(const CDebugLog&) = delete;
  CDebugLog& operator=(const CDebugLog&) = delete;

  // The fixed path, or today's daily file name.
  std::string GetFilePath() const;
  // Appends one line, its secrets masked; false for a null or empty text or
  // an unwritable file.
  bool Write(const char* text);

 private:
  friend bool WriteLogLine(CDebugLog* log, const char* text, bool echo);
  bool WriteMasked(std::string_view text);

  mutable platform::Mutex lock_;
  common::LogFileSink sink_ GUARDED_BY(lock_);
  int line_number_ GUARDED_BY(lock_) = 1;
};

// The log for a library log setting ("folder*name", a file path, or a plain
// name); null for an empty setting or an invalid folder*name form.
CDebugLog* CreateDebugLog(const char* setting, const char* default_name);

// The library log is shared: a thread that writes a line holds it, so it is
// freed only when the last writer is done, and it may be replaced or closed
// while other threads log.
//
// Replaces the library log with one made from setting (none for an empty
// setting) and returns it.
std::shared_ptr<CDebugLog> InitLibraryLog(const char* setting, const char* default_name);
// Installs log (null for none).
void SetLibraryLog(std::shared_ptr<CDebugLog> log);
void CloseLibraryLog();
std::shared_ptr<CDebugLog> GetLibraryLog();

// The one writer of a log line: masks text's secrets once, appends it to log
// when there is one and, when echo is set, prints it to standard output
// followed by CR LF. False when nothing was written to a log.
bool WriteLogLine(CDebugLog* log, const char* text, bool echo);

// Formats one line (cut at 2047 characters) and writes it with WriteLogLine
// to the library log and to stdout. Nothing without a library log.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
// One finished line to the library log (the export guard's log).
void LogText(const std::string& line);
void LogMessageV(const char* format, va_list args);

// The registered log made from the same setting text, else a new one.
CDebugLog* FindOrCreateDebugLog(const char* setting);
// FindOrCreateDebugLog(setting)->Write(text).
bool WriteNamedDebugLog(const char* setting, const char* text);

}  // namespace talvo
