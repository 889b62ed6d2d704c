// CDebugLog: the numbered daily (or fixed-file) text log of talvo and novaq,
// the library log fed by LogMessage, and the registry of named logs.
//
// A line reads "<n>.  <yyyy-mm-dd hh:mm:ss>  <text>\r\n"; the file is opened,
// appended and closed for every line. Line numbers are unique per log object.
#pragma once

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <string>
#include <string_view>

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
  // Appends one line; false for a null or empty text or an unwritable file.
  bool Write(const char* text);

 private:
  std::string folder_;
  std::string name_;
  bool fixed_ = false;
  std::string fixed_path_;
  std::atomic<int> line_number_{1};
  std::mutex lock_;
};

// The log for a library log setting ("folder*name", a file path, or a plain
// name); null for an empty setting or an invalid folder*name form.
CDebugLog* CreateDebugLog(const char* setting, const char* default_name);

// Replaces the library log: deletes the old one and creates the new one from
// setting (none for an empty setting). Returns it. Not to be called while other
// threads log.
CDebugLog* InitLibraryLog(const char* setting, const char* default_name);
// Installs log (owned from now on; null for none), deleting the old one.
void SetLibraryLog(CDebugLog* log);
// Deletes the library log.
void CloseLibraryLog();
CDebugLog* GetLibraryLog();

// Formats one line (cut at 2047 characters), masks secrets in it, writes it
// to the library log and prints it to stdout. Nothing without a library log.
void LogMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogMessageV(const char* format, va_list args);

// The registered log made from the same setting text, else a new one.
CDebugLog* FindOrCreateDebugLog(const char* setting);
// FindOrCreateDebugLog(setting)->Write(text).
bool WriteNamedDebugLog(const char* setting, const char* text);

// Replaces the values of secret parameters ("sessionkey=", "password=",
// "pwd=", "token=", "key=" ... in URLs, query texts and "name:value" forms)
// by "***".
std::string MaskSecrets(std::string_view text);

}  // namespace talvo
