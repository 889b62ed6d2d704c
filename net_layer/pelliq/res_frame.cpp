// Folders, paths and small text operations of the library.
#include "net_layer/pelliq/res_frame.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "platform/folders/folders.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace pelliq {

namespace {
constexpr std::size_t kMaxTextLine = 199;

// The tables made so far; written once per table.
struct TableReloads {
  platform::Mutex lock;
  std::vector<void (*)()> reloads GUARDED_BY(lock);
};
TableReloads& Reloads() {
  static TableReloads reloads;
  return reloads;
}
}  // namespace

void RegisterTableReload(void (*reload)()) {
  TableReloads& r = Reloads();
  platform::MutexLock hold(r.lock);
  r.reloads.push_back(reload);
}

// Copies the list under the lock and runs the reloads after releasing it. A reload that reaches
// Table() for a table not yet made registers that table, which takes this lock again.
void ReloadTablesForTesting() {
  std::vector<void (*)()> reloads;
  {
    TableReloads& r = Reloads();
    platform::MutexLock hold(r.lock);
    reloads = r.reloads;
  }
  for (auto reload : reloads) reload();
}

std::string GetExeDir() {
  std::string dir = platform::ProgramDir();
  // Without a known program folder, "./" keeps config paths relative to the working folder.
  return dir.empty() ? std::string("./") : dir;
}

std::string GetConfigFilePath(std::string_view name) {
  std::string path = GetExeDir();
  path += "config/";
  path += name;
  return path;
}

std::string GetDocumentsDir() { return platform::DataRootDir(); }

const std::string& GetUserDataFolder() {
  // Worked out once, by the first call; later calls return that same text.
  static const std::string folder = platform::DataFolder(platform::kZarvikFiles);
  return folder;
}

std::string GetAllUsersFolder() {
  std::string folder = GetUserDataFolder() + "allusers";
  // GetUserDataFolder ends with '/', so "allusers" is appended directly; the separator is added
  // only after the folder has been created.
  if (!IsDirectory(folder.c_str())) CreateFolderTree(folder);
  AppendSeparator(folder);
  return folder;
}

bool IsDirectory(const char* path) {
  if (!path) return false;
  std::string p(path);
  // "/" and a drive root such as "C:\" keep their separator, because dropping it would leave "" or
  // "C:".
  bool root = p == "/" || (p.size() == 3 && p[1] == ':' && p[2] == '\\');
  if (!root && !p.empty() && (p.back() == '/' || p.back() == '\\')) {
    if (p.size() > 499) p.resize(499);
    TrimSpaces(p);
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) {
      bool colon_before = p.size() >= 2 && p[p.size() - 2] == ':';
      // "docs/" is checked as "docs", while "C:/" keeps its slash because a colon comes just
      // before it.
      if (!colon_before && p.size() > 1) p.pop_back();
    }
  }
  struct stat st {};
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolderTree(const std::string& path) { return platform::MakeDirTree(path); }

void MakeDirs(std::string_view path, std::string_view base) {
  // At most 1023 characters, ending after a whole segment rather than
  // inside one.
  auto normalise = [](std::string_view in) {
    std::string out(in);
    for (char& c : out)
      if (c == '\\') c = '/';
    // Cuts back to the last '/' at or before index 1022, so a 1100-character path ends after its
    // last whole segment within the limit.
    if (out.size() > 1023) out.erase(out.rfind('/', 1022) + 1);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
  };
  std::string p = normalise(path);
  std::string b = normalise(base);
  // A path that does not begin with base creates nothing; base itself is never created here.
  if (p.compare(0, b.size(), b) != 0) return;
  std::string current = b;
  std::size_t pos = b.size();
  while (pos < p.size()) {
    std::size_t slash = p.find('/', pos);
    if (slash == std::string::npos) break;
    current.append(p, pos, slash + 1 - pos);
    // Each prefix is made parent first, so every mkdir finds its parent present; a failure is
    // ignored and the loop goes on.
    mkdir(current.c_str(), 0700);  // an existing folder is fine
    pos = slash + 1;
  }
}

void AppendSeparator(std::string& folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
}

bool IsTrueText(const char* text) { return text != nullptr && platform::IsTrueWord(text); }

void TrimSpaces(std::string& text) {
  const std::string_view kept = platform::TrimView(text);
  text = std::string(kept);
}

int TodayAsYmd() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so the sum reads as YYYYMMDD.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string CutAtLastDash(std::string_view text) {
  // Only the first 299 characters are searched. For "ab-cd-ef" the result is "ab-cd"; a dash after
  // that limit is not seen.
  text = text.substr(0, 299);
  auto dash = text.rfind('-');
  if (dash == std::string_view::npos) return {};
  return std::string(text.substr(0, dash));
}

std::string GetFileNamePart(std::string_view path) {
  auto sep = path.find_last_of("\\/");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  return std::string(name.substr(0, 1023));
}

std::string ReplaceFileName(std::string_view path, std::string_view name) {
  auto sep = path.find_last_of("\\/");
  std::string out;
  // The separator is kept; a path without one yields just the new name.
  if (sep != std::string_view::npos) out = path.substr(0, sep + 1);
  out += name;
  if (out.size() > 1023) out.resize(1023);
  return out;
}

std::string JoinIfNotEmpty(std::string_view folder, const char* name) {
  if (!name || !*name) return {};
  std::string out(folder);
  out += name;
  return out;
}

bool ReadTextLine(const char** cursor, std::string& line) {
  // Returns false at the terminating zero, so a caller's loop stops once the text is used up.
  if (!cursor || !*cursor || !**cursor) return false;
  std::string_view rest(*cursor);
  std::string_view taken;
  platform::TakeLine(rest, taken, kMaxTextLine);
  line.assign(taken);
  *cursor = rest.data();
  return true;
}

bool IsPlainFileName(std::string_view name) {
  // "." and ".." would name the folder itself or its parent.
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace pelliq
