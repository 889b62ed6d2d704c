// CDebugLog, the library log and the named-log registry.
#include "net_layer/talvo/core/debug_log.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/path_utils.h"
#include "common/secret_mask.h"
#include "common/time_utils.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "platform/files/handles.h"

namespace talvo {

namespace {

std::string Bounded(const char* text, size_t max_chars) {
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, max_chars));
}

bool HasSeparator(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos;
}

// A setting holding a separator names one fixed file; any other names a
// daily log in the debuglogs folder.
common::LogFileSink FileSinkFor(const std::string& setting) {
  constexpr auto kNames = common::LogFileSink::Names::kSystem;
  if (HasSeparator(setting)) return common::LogFileSink(setting, 0, kNames);
  return common::LogFileSink(GetDebugLogFolder(), setting.substr(0, 79), 0, kNames);
}

// The library log, read by every logging thread while a start-up or an end
// may replace it. Leaked on purpose, like the registry below, so that
// logging from static destructors stays valid.
platform::Mutex g_library_log_lock;
std::shared_ptr<CDebugLog>& LibraryLogSlot() REQUIRES(g_library_log_lock) {
  static auto* slot = new std::shared_ptr<CDebugLog>();
  return *slot;
}

struct NamedLog {
  std::string setting;
  std::unique_ptr<CDebugLog> log;
};
platform::Mutex g_registry_lock;
// Registered logs live until the process ends; the vector is leaked on
// purpose so that logging from static destructors stays valid.
std::vector<NamedLog>& Registry() REQUIRES(g_registry_lock) {
  static auto* registry = new std::vector<NamedLog>();
  return *registry;
}

}  // namespace

CDebugLog::CDebugLog(const char* folder, const char* name)
    : sink_(Bounded(folder, 299), Bounded(name, 79), 0, common::LogFileSink::Names::kSystem) {}

CDebugLog::CDebugLog(const char* setting) : sink_(FileSinkFor(Bounded(setting, 319))) {}

std::string CDebugLog::GetFilePath() const {
  platform::MutexLock hold(lock_);
  return sink_.fixed_path().empty() ? sink_.DatedPath(common::TodayAsYmd(), false)
                                    : sink_.fixed_path();
}

bool CDebugLog::Write(const char* text) { return WriteLogLine(this, text, false); }

bool CDebugLog::WriteMasked(std::string_view text) {
  // Numbered, stamped and written under one lock: the numbers follow each
  // other in the file.
  platform::MutexLock hold(lock_);
  char now[32];
  common::FormatNowText(now, sizeof now);
  std::string line = std::to_string(line_number_++);
  line += ".  ";
  line += now;
  line += "  ";
  line += text;
  line += "\r\n";
  return sink_.Write(line.data(), line.size()) == common::LogFileSink::Result::kWritten;
}

bool WriteLogLine(CDebugLog* log, const char* text, bool echo) {
  if (text == nullptr) return false;
  const std::string masked = common::MaskSecrets(text);
  const bool written = log != nullptr && !masked.empty() && log->WriteMasked(masked);
  if (echo) std::printf("%s\r\n", masked.c_str());
  return written;
}

CDebugLog* CreateDebugLog(const char* setting, const char* default_name) {
  if (setting == nullptr || *setting == '\0') return nullptr;
  if (std::strchr(setting, '*') == nullptr) return new CDebugLog(setting);
  char folder[320];
  char name[320];
  GetSplitField(setting, '*', 0, folder, sizeof folder);
  GetSplitField(setting, '*', 1, name, sizeof name);
  std::string folder_part = folder[0] ? folder : GetDebugLogFolder();
  std::string name_part = name[0] ? name : NullToEmpty(default_name);
  if (!HasSeparator(folder_part) || HasSeparator(name_part)) return nullptr;
  return new CDebugLog(folder_part.c_str(), name_part.c_str());
}

std::shared_ptr<CDebugLog> InitLibraryLog(const char* setting, const char* default_name) {
  std::shared_ptr<CDebugLog> log(CreateDebugLog(setting, default_name));
  SetLibraryLog(log);
  return log;
}

void SetLibraryLog(std::shared_ptr<CDebugLog> log) {
  std::shared_ptr<CDebugLog> old;  // freed outside the lock, by its last holder
  platform::MutexLock hold(g_library_log_lock);
  old = std::exchange(LibraryLogSlot(), std::move(log));
}

void CloseLibraryLog() { SetLibraryLog(nullptr); }

std::shared_ptr<CDebugLog> GetLibraryLog() {
  platform::MutexLock hold(g_library_log_lock);
  return LibraryLogSlot();
}

void LogMessageV(const char* format, va_list args) {
  std::shared_ptr<CDebugLog> log = GetLibraryLog();
  if (log == nullptr || format == nullptr) return;
  char buffer[2048] = {};
  std::vsnprintf(buffer, sizeof buffer, format, args);
  WriteLogLine(log.get(), buffer, true);
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(format, args);
  va_end(args);
}

void LogText(const std::string& line) { LogMessage("%s", line.c_str()); }

CDebugLog* FindOrCreateDebugLog(const char* setting) {
  if (setting == nullptr) return nullptr;
  platform::MutexLock hold(g_registry_lock);
  for (auto& entry : Registry()) {
    if (StrEqual(entry.setting.c_str(), setting)) return entry.log.get();
  }
  Registry().push_back({setting, std::make_unique<CDebugLog>(setting)});
  return Registry().back().log.get();
}

bool WriteNamedDebugLog(const char* setting, const char* text) {
  CDebugLog* log = FindOrCreateDebugLog(setting);
  return log != nullptr && log->Write(text);
}

}  // namespace talvo
