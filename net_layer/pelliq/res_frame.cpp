// Folders, paths and small text operations of the library.
#include "net_layer/pelliq/res_frame.h"

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <limits>

#include "platform/folders/folders.h"

namespace pelliq {

std::string GetExeDir() {
  std::string dir = platform::ProgramDir();
  return dir.empty() ? std::string("./") : dir;
}

std::string GetConfigFilePath(std::string_view name) {
  std::string path = GetExeDir();
  path += "config/";
  path += name;
  return path;
}

std::string GetDocumentsDir() {
  static const std::string cached = platform::DocumentsDir();
  return cached;
}

const std::string& GetUserDataFolder() {
  static const std::string folder = [] {
    std::string docs = GetDocumentsDir();
    if (docs.empty()) return std::string();
    AppendSeparator(docs);
    docs += "ZarvikFiles";
    if (!IsDirectory(docs.c_str())) CreateFolderTree(docs);
    AppendSeparator(docs);
    return docs;
  }();
  return folder;
}

std::string GetAllUsersFolder() {
  const std::string& base = GetUserDataFolder();
  if (base.empty()) return {};
  std::string folder = base + "allusers";
  if (!IsDirectory(folder.c_str())) CreateFolderTree(folder);
  AppendSeparator(folder);
  return folder;
}

bool IsDirectory(const char* path) {
  if (!path) return false;
  std::string p(path);
  bool root = p == "/" || (p.size() == 3 && p[1] == ':' && p[2] == '\\');
  if (!root && !p.empty() && (p.back() == '/' || p.back() == '\\')) {
    if (p.size() > 499) p.resize(499);
    TrimSpaces(p);
    if (!p.empty() && (p.back() == '/' || p.back() == '\\')) {
      bool colon_before = p.size() >= 2 && p[p.size() - 2] == ':';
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
    if (out.size() > 1023) out.erase(out.rfind('/', 1022) + 1);
    if (out.empty() || out.back() != '/') out += '/';
    return out;
  };
  std::string p = normalise(path);
  std::string b = normalise(base);
  if (p.compare(0, b.size(), b) != 0) return;
  std::string current = b;
  std::size_t pos = b.size();
  while (pos < p.size()) {
    std::size_t slash = p.find('/', pos);
    if (slash == std::string::npos) break;
    current.append(p, pos, slash + 1 - pos);
    mkdir(current.c_str(), 0700);  // an existing folder is fine
    pos = slash + 1;
  }
}

void AppendSeparator(std::string& folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
}

bool IsTrueText(const char* text) {
  if (!text) return false;
  return std::strcmp(text, "1") == 0 || std::strcmp(text, "true") == 0 ||
         std::strcmp(text, "TRUE") == 0;
}

void TrimSpaces(std::string& text) {
  auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
}

int TodayAsYmd() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string CutAtLastDash(std::string_view text) {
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
  if (!cursor || !*cursor || !**cursor) return false;
  const char* p = *cursor;
  std::size_t n = 0;
  while (p[n] && p[n] != '\r' && p[n] != '\n' && n < 199) ++n;
  line.assign(p, n);
  p += n;
  while (*p == '\r' || *p == '\n') ++p;
  *cursor = p;
  return true;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\") == std::string_view::npos;
}

void CopyField(char* field, std::size_t size, std::string_view text) {
  if (size == 0) return;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n > 0) std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

std::string_view FieldText(const char* field, std::size_t size) {
  const void* nul = std::memchr(field, '\0', size);
  return std::string_view(field, nul ? static_cast<const char*>(nul) - field : size);
}

int64_t ParseLeadingInt64(const char* text) {
  if (!text) return 0;
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Accumulate as a negative number so that INT64_MIN is reachable.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; *p >= '0' && *p <= '9'; ++p) {
    int digit = *p - '0';
    if (value < (kMin + digit) / 10) {
      value = kMin;
      while (p[1] >= '0' && p[1] <= '9') ++p;
      break;
    }
    value = value * 10 - digit;
  }
  if (negative) return value;
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

int32_t ParseLeadingInt32(const char* text) {
  int64_t v = ParseLeadingInt64(text);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace pelliq
