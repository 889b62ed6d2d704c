// File operations on POSIX calls; whole-file writes go through a temporary
// file beside the target so a crash never leaves a half-written file.
#include "platform/files/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

TempBeside::TempBeside(const std::string& target)
    : target_(target), path_(target + ".tmp-XXXXXX"), fd_(target.empty() ? -1 : mkostemp(path_.data(), O_CLOEXEC)) {
  if (!fd_.ok()) path_.clear();
}

TempBeside::~TempBeside() {
  fd_.Close();
  if (!path_.empty()) unlink(path_.c_str());
}

bool TempBeside::Write(std::string_view data) { return fd_.ok() && WriteAll(fd_.get(), data.data(), data.size()); }

bool TempBeside::KeepModeOrSet(mode_t new_mode) {
  struct stat st;
  mode_t mode = new_mode;
  if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode;
  return fd_.ok() && fchmod(fd_.get(), mode & 07777) == 0;
}

bool TempBeside::Commit(bool no_replace) {
  if (!fd_.ok() || fsync(fd_.get()) != 0 || !fd_.Close()) return false;
  if (no_replace) {
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
      // File systems without RENAME_NOREPLACE: link() refuses an existing
      // target as well; the temporary name is removed by the destructor.
      if (errno != EINVAL || link(path_.c_str(), target_.c_str()) != 0) return false;
      unlink(path_.c_str());
    }
  } else if (rename(path_.c_str(), target_.c_str()) != 0) {
    return false;
  }
  path_.clear();
  SyncFolder(ParentDir(target_));
  return true;
}

bool SyncFolder(const std::string& folder) {
  UniqueFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.ok() && fsync(fd.get()) == 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<FileStatus> StatPath(const std::string& path) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  FileStatus status;
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  status.modified = static_cast<std::int64_t>(st.st_mtime);
  status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  return status;
}

bool PathExists(const std::string& path) { return StatPath(path).has_value(); }

bool IsDirectory(const std::string& path) {
  std::optional<FileStatus> status = StatPath(path);
  return status && status->is_directory;
}

bool IsRegularFile(const std::string& path) {
  std::optional<FileStatus> status = StatPath(path);
  return status && status->is_regular;
}

std::optional<std::uint64_t> FileSize(const std::string& path) {
  std::optional<FileStatus> status = StatPath(path);
  if (!status || !status->is_regular) return std::nullopt;
  return status->size;
}

bool RemoveFile(const std::string& path) {
  if (path.empty()) return false;
  return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool RemoveEmptyDir(const std::string& path) {
  return !path.empty() && rmdir(path.c_str()) == 0;
}

bool RenamePath(const std::string& from, const std::string& to) {
  return !from.empty() && !to.empty() && rename(from.c_str(), to.c_str()) == 0;
}

bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists) {
  if (from.empty() || to.empty()) return false;
  UniqueFd in(open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!in.ok() || fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (fail_if_exists && PathExists(to)) return false;
  TempBeside temp(to);
  if (!temp.ok()) return false;
  char buffer[65536];
  while (true) {
    ssize_t n = read(in.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    if (!WriteAll(temp.fd(), buffer, static_cast<size_t>(n))) return false;
  }
  if (fchmod(temp.fd(), st.st_mode & 07777) != 0) return false;
  return temp.Commit(fail_if_exists);
}

std::optional<std::uint64_t> FreeDiskSpace(const std::string& path) {
  struct statvfs vfs;
  if (path.empty() || statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

std::optional<std::vector<DirEntry>> ListDir(const std::string& path) {
  DIR* dir = path.empty() ? nullptr : opendir(path.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<DirEntry> entries;
  while (struct dirent* ent = readdir(dir)) {
    if (std::strcmp(ent->d_name, ".") == 0 || std::strcmp(ent->d_name, "..") == 0) continue;
    DirEntry entry;
    entry.name = ent->d_name;
    if (ent->d_type == DT_DIR) {
      entry.is_directory = true;
    } else if (ent->d_type == DT_UNKNOWN) {
      struct stat st;
      entry.is_directory = fstatat(dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISDIR(st.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  closedir(dir);
  return entries;
}

namespace {

// Returns false when the visitor asked to stop.
bool WalkBelow(const std::string& folder,
               const std::function<bool(const std::string&, const DirEntry&)>& visit) {
  // folder is empty for the root folder, so paths become "/name".
  std::optional<std::vector<DirEntry>> entries = ListDir(folder.empty() ? "/" : folder);
  if (!entries) return true;  // unreadable subfolder: skip it
  for (const DirEntry& entry : *entries) {
    std::string path = folder + "/" + entry.name;
    if (!visit(path, entry)) return false;
    if (entry.is_directory && !WalkBelow(path, visit)) return false;
  }
  return true;
}

}  // namespace

bool WalkDir(const std::string& root,
             const std::function<bool(const std::string& path, const DirEntry& entry)>& visit) {
  std::string base = root;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (!IsDirectory(base)) return false;
  return WalkBelow(base == "/" ? std::string() : base, visit);
}

namespace {

enum class ReadOutcome { kDone, kTooLarge, kFailed };

// Reads fd to its end into data, holding it to max_bytes.
ReadOutcome ReadToEnd(int fd, size_t max_bytes, std::string& data) {
  char buffer[65536];
  while (true) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadOutcome::kFailed;
    }
    if (n == 0) return ReadOutcome::kDone;
    if (static_cast<size_t>(n) > max_bytes - data.size()) return ReadOutcome::kTooLarge;
    data.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string data;
  if (ReadToEnd(fd.get(), data.max_size(), data) != ReadOutcome::kDone) return std::nullopt;
  return data;
}

std::optional<std::string> ReadSettingsFile(const std::string& path, size_t max_bytes, std::string* why) {
  std::string reason;
  std::optional<std::string> data = [&]() -> std::optional<std::string> {
    UniqueFd fd(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) {
      if (!path.empty() && errno != ENOENT && errno != ENOTDIR) reason = std::string("cannot be opened: ") + strerror(errno);
      return std::nullopt;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
      reason = std::string("cannot be read: ") + strerror(errno);
      return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
      reason = "not a regular file";
      return std::nullopt;
    }
    const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
      reason = too_large;
      return std::nullopt;
    }
    // A file that grows while it is read is held to the bound all the same.
    std::string text;
    switch (ReadToEnd(fd.get(), max_bytes, text)) {
      case ReadOutcome::kDone:
        return text;
      case ReadOutcome::kTooLarge:
        reason = too_large;
        return std::nullopt;
      case ReadOutcome::kFailed:
        reason = std::string("cannot be read: ") + strerror(errno);
        return std::nullopt;
    }
    return std::nullopt;
  }();
  if (why != nullptr) *why = std::move(reason);
  return data;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  TempBeside temp(path);
  return temp.Write(data) && temp.KeepModeOrSet(mode) && temp.Commit();
}

}  // namespace platform
