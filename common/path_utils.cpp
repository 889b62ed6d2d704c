// Path, file and folder helpers.
#include "common/path_utils.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include "common/text_utils.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"

namespace common {

namespace {
bool IsSeparator(char c) { return c == '/' || c == '\\'; }
constexpr size_t kReadChunk = 20480;
constexpr mode_t kNewFileMode = 0644;
}  // namespace

char PathSeparatorOf(const char* path) {
  return (path != nullptr && strchr(path, '\\') != nullptr) ? '\\' : '/';
}

bool HasPathSeparator(const char* text) {
  return text != nullptr && strpbrk(text, "/\\") != nullptr;
}

bool IsAbsolutePath(const char* path) {
  if (path == nullptr || !HasPathSeparator(path)) return false;
  return path[0] == '/' || strchr(path, ':') != nullptr;
}

bool IsRootPath(const char* path) {
  if (path == nullptr) return false;
  if (strcmp(path, "/") == 0) return true;
  return strlen(path) == 3 && path[1] == ':' && path[2] == '\\';
}

char* AppendPathSeparator(char* path) {
  if (path == nullptr) return nullptr;
  size_t n = strlen(path);
  char separator = PathSeparatorOf(path);
  if (n > 0 && path[n - 1] != separator) {
    path[n] = separator;
    path[n + 1] = '\0';
  }
  return path;
}

char* AppendPathSeparator(char* path, size_t size) {
  if (path == nullptr || size == 0) return path;
  size_t n = strnlen(path, size);
  if (n == size) {  // not terminated within its buffer
    path[size - 1] = '\0';
    return path;
  }
  if (n + 1 < size) AppendPathSeparator(path);
  return path;
}

void AppendPathSeparator(std::string& path) {
  if (path.empty()) return;
  char separator = PathSeparatorOf(path.c_str());
  if (path.back() != separator) path += separator;
}

char* StripTrailingSeparator(char* path) {
  if (path == nullptr || IsRootPath(path)) return path;
  size_t n = strlen(path);
  if (n > 0 && IsSeparator(path[n - 1])) path[n - 1] = '\0';
  return path;
}

void StripFileName(char* path) {
  if (path == nullptr || *path == '\0') return;
  char* last = strrchr(path, PathSeparatorOf(path));
  if (last != nullptr) last[1] = '\0';
}

char* GetFileNameFromPath(const char* path, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return nullptr;
  if (path == nullptr) return CopyStringBounded(dest, "", size);
  const char* last = strrchr(path, PathSeparatorOf(path));
  return CopyStringBounded(dest, last ? last + 1 : path, size);
}

char* GetFileExtensionLower(const char* path, char* dest, size_t size) {
  if (dest == nullptr || size == 0) return nullptr;
  const char* dot = path ? strrchr(path, '.') : nullptr;
  return CopyLowerAscii(dot ? dot : "", dest, size);
}

bool IsImageExtension(const char* extension) {
  if (extension == nullptr) return false;
  for (const char* known : {".jpg", ".bmp", ".gif", ".jpeg", ".png"}) {
    if (strcmp(extension, known) == 0) return true;
  }
  return false;
}

bool IsImageFileName(const char* path) {
  char extension[20];
  GetFileExtensionLower(path, extension, sizeof(extension));
  return IsImageExtension(extension);
}

int StatFile(const char* path, struct stat* status) {
  if (path == nullptr || status == nullptr) return -1;
  return stat(path, status);
}

bool PathExists(const char* path) {
  struct stat status;
  return path != nullptr && *path != '\0' && StatFile(path, &status) == 0;
}

bool IsExistingDirectory(const char* path) {
  struct stat status;
  return path != nullptr && StatFile(path, &status) == 0 && S_ISDIR(status.st_mode);
}

uint32_t GetFileSizeOf(const char* path) {
  struct stat status;
  if (path == nullptr || *path == '\0' || StatFile(path, &status) != 0) return 0;
  return static_cast<uint32_t>(status.st_size);
}

bool MakeDirIfMissing(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  return IsExistingDirectory(path) || platform::MakeDir(path);
}

bool MakeDirTree(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  char copy[1024];
  CopyStringBounded(copy, path, sizeof(copy));
  StripTrailingSeparator(copy);
  if (IsExistingDirectory(copy)) return true;
  char parent[1024];
  memcpy(parent, copy, sizeof(copy));
  StripFileName(parent);
  // No separator left to climb (a relative first level, or separators only):
  // this level is the last one to create.
  if (strcmp(parent, copy) == 0 || strlen(parent) == strlen(copy)) {
    return MakeDirIfMissing(path);
  }
  if (!MakeDirTree(parent)) return false;
  return MakeDirIfMissing(path);
}

bool RemoveDir(const char* path) { return path != nullptr && rmdir(path) == 0; }

bool ReadFileToString(const char* path, std::string& out) {
  // Without waiting: a FIFO in the file's place is no file to read.
  platform::UniqueFile file = platform::OpenRegularFile(path != nullptr ? path : "", O_RDONLY, "r");
  if (!file) return false;
  char chunk[kReadChunk];
  bool first = true;
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), file.get())) > 0) {
    size_t skip = 0;
    if (first && n > 2 && memcmp(chunk, "\xEF\xBB\xBF", 3) == 0) skip = 3;
    first = false;
    out.append(chunk + skip, n - skip);
  }
  return true;
}

bool WriteStringToFile(const char* path, const std::string& data, bool append) {
  if (path == nullptr || *path == '\0') return false;
  // The file is replaced whole, so a failed write never leaves it cut short;
  // an append that cannot read what is there fails instead of emptying it.
  std::string whole;
  if (append && platform::PathExists(path)) {
    std::optional<std::string> old = platform::ReadWholeFile(path);
    if (!old) return false;
    whole = std::move(*old);
  }
  whole += data;
  return platform::WriteFileAtomic(path, whole, kNewFileMode);
}

char* GetCurrentDir(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  memset(buffer, 0, size);
  // Leave room for the separator appended below.
  if (size < 3 || getcwd(buffer, size - 1) == nullptr) {
    buffer[0] = '\0';
    return buffer;
  }
  return AppendPathSeparator(buffer, size);
}

char* GetExeDir(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  memset(buffer, 0, size);
  std::string dir = platform::ProgramDir();
  return CopyStringBounded(buffer, dir.c_str(), size);
}

std::string ResolveArgPath(int argc, const char* const* argv, const char* default_name,
                           const char* option) {
  if (argv != nullptr && option != nullptr) {
    for (int i = 1; i + 1 < argc; ++i) {
      if (argv[i] != nullptr && strcasecmp(argv[i], option) == 0 && argv[i + 1] != nullptr) {
        return argv[i + 1];
      }
    }
  }
  if (default_name == nullptr) return std::string();
  if (IsAbsolutePath(default_name)) return default_name;
  if (argv == nullptr || argc < 1 || argv[0] == nullptr) return std::string();
  char folder[400];
  // A program path that does not fit names no folder; cut, it would name
  // one above the program's.
  if (strlen(argv[0]) >= sizeof(folder)) return std::string();
  CopyStringBounded(folder, argv[0], sizeof(folder));
  StripFileName(folder);
  std::string path = std::string(folder) + default_name;
  return PathExists(path.c_str()) ? path : std::string();
}

}  // namespace common
