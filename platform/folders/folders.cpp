// Well-known folders: the program folder, the XDG user folders and the
// fallback data folder; folder creation with owner-only rights.
#include "platform/folders/folders.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

namespace platform {
namespace {

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string UserDirsFile(const std::string& home) {
  std::string config = EnvOrEmpty("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') config = home + "/.config";
  return config + "/user-dirs.dirs";
}

// user-dirs.dirs as a settings file: nullopt when it is missing or refused.
StatusOr<std::optional<std::string>> ReadUserDirsFile(const std::string& home) {
  return ReadSettingsFile(UserDirsFile(home), kMaxSettingsFileBytes);
}

// Reads the value of one key (e.g. XDG_DOCUMENTS_DIR) from user-dirs.dirs:
// lines of the form KEY="$HOME/Folder" or KEY="/absolute/path", shell-quoted.
// Returns empty when the key is missing or the value is not usable.
std::string ReadUserDir(std::string_view key, const std::string& home) {
  const StatusOr<std::optional<std::string>> text = ReadUserDirsFile(home);
  if (!text.ok() || !*text) return {};
  std::string_view lines = **text;
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end);
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    std::string_view rest = line;
    rest.remove_prefix(start);
    if (rest.substr(0, key.size()) != key) continue;
    rest.remove_prefix(key.size());
    if (rest.empty() || rest[0] != '=') continue;
    rest.remove_prefix(1);
    // Undo the shell quoting: double quotes, backslash escapes.
    std::string value;
    bool quoted = false;
    for (size_t i = 0; i < rest.size(); ++i) {
      char c = rest[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\\' && i + 1 < rest.size()) {
        value += rest[++i];
      } else if (!quoted && (c == ' ' || c == '\t' || c == '#')) {
        break;
      } else {
        value += c;
      }
    }
    if (value.rfind("$HOME", 0) == 0) {
      value = home + value.substr(5);
    } else if (value.rfind("${HOME}", 0) == 0) {
      value = home + value.substr(7);
    }
    // A zero byte would end the path early: it would name another folder.
    if (value.empty() || value[0] != '/' || value.find('\0') != std::string::npos) return {};
    return StripTrailingSlashes(value);
  }
  return {};
}

std::string UserDir(std::string_view key, const char* default_name) {
  std::string home = HomeDir();
  if (home.empty()) return {};
  std::string dir = ReadUserDir(key, home);
  return dir.empty() ? home + "/" + default_name : dir;
}

}  // namespace

std::string ProgramDir() {
  std::vector<char> buffer(4096);
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string HomeDir() {
  std::string home = EnvOrEmpty("HOME");
  if (!home.empty()) return StripTrailingSlashes(home);
  struct passwd pw;
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(getuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return StripTrailingSlashes(found->pw_dir);
  }
  return {};
}

std::string DocumentsDir() { return UserDir("XDG_DOCUMENTS_DIR", "Documents"); }

std::string DesktopDir() { return UserDir("XDG_DESKTOP_DIR", "Desktop"); }

std::string UserDirsFault() {
  const std::string home = HomeDir();
  if (home.empty()) return {};
  const StatusOr<std::optional<std::string>> text = ReadUserDirsFile(home);
  return text.ok() ? std::string() : UserDirsFile(home) + ": " + text.status().message();
}

std::string FallbackDataDir() {
  std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/tovira";
}

std::string RuntimeDir() {
  std::string dir = EnvOrEmpty("XDG_RUNTIME_DIR");
  struct stat st;
  if (dir.empty() || dir[0] != '/' || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return dir;
}

const std::string& DataRootDir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    dir = DocumentsDir();
    struct stat st;
    if (!dir.empty() && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
    dir = FallbackDataDir();
    // Used only when there is no home folder at all.
    if (dir.empty()) dir = "/tmp/tovira-" + std::to_string(getuid());
    MakeDir(dir);
  });
  return dir;
}

std::string DataFolder(std::string_view name) {
  std::string folder = DataRootDir() + "/" + std::string(name);
  MakeDir(folder);
  return folder + "/";
}

bool MakeDir(const std::string& path) {
  if (path.empty()) return false;
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st;
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirTree(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Create each level from the top; levels that exist are passed over.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    std::string level = path.substr(0, pos);
    if (level.back() == '/') continue;  // doubled separator
    if (!MakeDir(level)) return false;
  }
  return MakeDir(StripTrailingSlashes(path));
}

}  // namespace platform
