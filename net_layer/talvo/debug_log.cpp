// CDebugLog, the library log and the named-log registry.
#include "net_layer/talvo/debug_log.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/path_utils.h"
#include "common/time_utils.h"
#include "net_layer/talvo/text_utils.h"
#include "net_layer/talvo/user_folders.h"

namespace talvo {

namespace {

// Reads at most max_chars, so long or unterminated text is cut. Null gives an empty string.
std::string Bounded(const char* text, size_t max_chars) {
  if (text == nullptr) return {};
  return std::string(text, strnlen(text, max_chars));
}

// A separator marks a path, as opposed to a bare log name.
bool HasSeparator(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos;
}

// Read by every logging thread while the library's start-up sets it.
std::atomic<CDebugLog*> g_library_log{nullptr};

// A registry entry is keyed by the exact setting text it was created from.
struct NamedLog {
  std::string setting;
  std::unique_ptr<CDebugLog> log;
};
std::mutex g_registry_lock;
// Registered logs live until the process ends; the vector is leaked on
// purpose so that logging from static destructors stays valid.
std::vector<NamedLog>& Registry() {
  static auto* registry = new std::vector<NamedLog>();
  return *registry;
}

}  // namespace

// The folder is cut to 299 characters and gets a trailing separator. The name is cut to 79.
CDebugLog::CDebugLog(const char* folder, const char* name) {
  folder_ = Bounded(folder, 299);
  common::AppendPathSeparator(folder_);
  name_ = Bounded(name, 79);
}

// A setting with a separator is written to as a fixed file path. Otherwise it is a bare name
// placed in the debug-log folder, which this call creates if needed.
CDebugLog::CDebugLog(const char* setting) {
  std::string text = Bounded(setting, 319);
  if (HasSeparator(text)) {
    fixed_ = true;
    fixed_path_ = text;
  } else {
    folder_ = GetDebugLogFolder();
    name_ = Bounded(setting, 79);
  }
}

// With folder "/x/debuglogs/" and name "net", the path is "/x/debuglogs/net" followed by
// TodayAsYmd and ".txt", so each day gets a new file. snprintf cuts it at 319 characters.
std::string CDebugLog::GetFilePath() const {
  if (fixed_) return fixed_path_;
  char path[320];
  std::snprintf(path, sizeof path, "%s%s%d.txt", folder_.c_str(), name_.c_str(),
                common::TodayAsYmd());
  return path;
}

// The number and timestamp are taken before the lock, so lines from concurrent threads can land
// out of number order. The file is reopened for every line, so a change of day switches files.
// "wb" is reached only when "r+b" failed, meaning the file is created rather than truncated.
bool CDebugLog::Write(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  int number = line_number_.fetch_add(1);
  char now[32];
  common::FormatNowText(now, sizeof now);
  std::string line = std::to_string(number);
  line += ".  ";
  line += now;
  line += "  ";
  line += text;
  line += "\r\n";

  std::lock_guard<std::mutex> hold(lock_);
  std::string path = GetFilePath();
  FILE* file = std::fopen(path.c_str(), "r+b");
  if (file == nullptr) file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0 &&
            std::fwrite(line.data(), 1, line.size(), file) == line.size();
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

// "folder*name" splits at '*'. An empty folder falls back to the debug-log folder and an empty
// name to default_name. The pair is rejected when the folder has no separator or the name has one.
// The caller owns the result.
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

// The old log is deleted first, so the library log stays null until the new one is stored.
CDebugLog* InitLibraryLog(const char* setting, const char* default_name) {
  CloseLibraryLog();
  CDebugLog* log = CreateDebugLog(setting, default_name);
  g_library_log.store(log);
  return log;
}

// Takes ownership of log and deletes the previous one unless it is the same pointer.
void SetLibraryLog(CDebugLog* log) {
  CDebugLog* old = g_library_log.exchange(log);
  if (old != log) delete old;
}

void CloseLibraryLog() {
  delete g_library_log.exchange(nullptr);
}

CDebugLog* GetLibraryLog() { return g_library_log.load(); }

// The message is cut to 2047 characters and masked before it reaches either the file or stdout.
void LogMessageV(const char* format, va_list args) {
  CDebugLog* log = g_library_log.load();
  if (log == nullptr || format == nullptr) return;
  char buffer[2048] = {};
  std::vsnprintf(buffer, sizeof buffer, format, args);
  std::string line = MaskSecrets(buffer);
  log->Write(line.c_str());
  std::printf("%s\r\n", line.c_str());
}

void LogMessage(const char* format, ...) {
  // Returning early skips argument formatting when no library log is set.
  if (g_library_log.load() == nullptr) return;
  va_list args;
  va_start(args, format);
  LogMessageV(format, args);
  va_end(args);
}

// Lookup and creation share the registry lock, so two threads with the same setting get one log.
// Entries are never removed, and each CDebugLog keeps its address when the vector grows.
CDebugLog* FindOrCreateDebugLog(const char* setting) {
  if (setting == nullptr) return nullptr;
  std::lock_guard<std::mutex> hold(g_registry_lock);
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

// A secret name, optionally followed by a quote and then '=' or ':', has its value replaced. For
// example, password="abc" becomes password="***" because the copy stops at the opening quote,
// "***" is added, and scanning resumes at the closing quote.
std::string MaskSecrets(std::string_view text) {
  // Parameter names whose values never reach a log file.
  static const char* const kSecretNames[] = {"sessionkey", "session_key", "skey",   "password",
                                             "passwd",     "pwd",         "token",  "key",
                                             "secret",     "credential"};
  auto is_word = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool masked = false;
    // Words are matched whole from their start, so "api_key" is one word and is not masked.
    if (is_word(text[i]) && (i == 0 || !is_word(text[i - 1]))) {
      size_t end = i;
      while (end < text.size() && is_word(text[end])) ++end;
      std::string word(text.substr(i, end - i));
      for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
      bool secret = false;
      for (const char* name : kSecretNames) secret = secret || word == name;
      // name=value, name: value, and JSON's "name":"value".
      size_t sep = end;
      if (sep < text.size() && (text[sep] == '"' || text[sep] == '\'')) ++sep;
      if (secret && sep < text.size() && (text[sep] == '=' || text[sep] == ':')) {
        size_t value = sep + 1;
        while (value < text.size() && text[value] == ' ') ++value;
        size_t stop = value;
        if (value < text.size() && (text[value] == '"' || text[value] == '\'')) {
          char quote = text[value++];
          stop = value;
          while (stop < text.size() && text[stop] != quote) ++stop;
        } else {
          while (stop < text.size() && std::strchr("&, \"';\r\n}", text[stop]) == nullptr) ++stop;
        }
        out.append(text.substr(i, value - i));
        // An empty value gets no "***".
        if (stop > value) out += "***";
        i = stop;
        masked = true;
      } else {
        out.append(text.substr(i, end - i));
        i = end;
        masked = true;
      }
    }
    if (!masked) out += text[i++];
  }
  return out;
}

}  // namespace talvo
