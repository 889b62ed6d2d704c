// File operations on POSIX calls; whole-file writes go through a temporary
// file beside the target so a crash never leaves a half-written file.
#include "platform/files/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace platform {
namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr size_t kTempSuffixLength = 6;
// Names tried before a temporary file is given up.
constexpr int kTempNameTries = 16;

std::string ParentDir(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six letters or digits, as mkstemp draws them.
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kTempSuffixLength] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // No entropy: the clock still makes a clash unlikely, and a clash only
    // costs another try.
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t v = static_cast<uint64_t>(now.tv_nsec) * 2654435761u ^ static_cast<uint64_t>(getpid());
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(v);
      v >>= 8;
    }
  }
  std::string suffix;
  for (unsigned char b : bytes) suffix += kChars[b % (sizeof kChars - 1)];
  return suffix;
}

bool IsTempSuffix(std::string_view text) {
  if (text.size() != kTempSuffixLength) return false;
  for (char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The writer's lock on its temporary file; it goes with the last descriptor,
// so also with a killed writer. Best effort: where flock is refused, no
// sweep can take the lock either and the file is left alone.
void LockForWriter(int fd) {
  while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
}

// An unnamed file is linked into place through its /proc name.
bool ProcFdAvailable() {
  static const bool available = access("/proc/self/fd", X_OK) == 0;
  return available;
}

std::string ProcFdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

void RemoveStaleTemporaries(const std::string& target) {
  if (target.empty()) return;
  const std::string folder = ParentDir(target);
  const std::string prefix = BaseName(target) + std::string(kTempInfix);
  UniqueFd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::optional<std::vector<DirEntry>> entries = ListDir(folder);
  if (!dir.ok() || !entries) return;
  for (const DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (entry.is_directory || name.compare(0, prefix.size(), prefix) != 0 ||
        !IsTempSuffix(std::string_view(name).substr(prefix.size()))) {
      continue;
    }
    UniqueFd fd(openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat held {}, named {};
    if (!fd.ok() || fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // its writer lives
    if (fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named)) {
      unlinkat(dir.get(), name.c_str(), 0);
    }
  }
}

TempBeside::TempBeside(const std::string& target) : target_(target) {
  if (target.empty()) return;
  RemoveStaleTemporaries(target);
  if (ProcFdAvailable()) {
    fd_.reset(open(ParentDir(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd_.ok()) {
      LockForWriter(fd_.get());
      return;
    }
  }
  // No unnamed files here: a named one, locked while this writer lives.
  for (int i = 0; i < kTempNameTries; ++i) {
    std::string path = target + std::string(kTempInfix) + "XXXXXX";
    UniqueFd fd(mkostemp(path.data(), O_CLOEXEC));
    if (!fd.ok()) return;
    LockForWriter(fd.get());
    // A sweep of another writer may have taken the name before the lock.
    struct stat held {}, named {};
    if (fstat(fd.get(), &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
      fd_ = std::move(fd);
      path_ = std::move(path);
      return;
    }
  }
}

TempBeside::~TempBeside() {
  if (!path_.empty()) unlink(path_.c_str());
  fd_.Close();
}

bool TempBeside::Write(std::string_view data) { return fd_.ok() && WriteAll(fd_.get(), data.data(), data.size()); }

bool TempBeside::KeepModeOrSet(mode_t new_mode) {
  struct stat st;
  mode_t mode = new_mode;
  if (stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode;
  return fd_.ok() && fchmod(fd_.get(), mode & 07777) == 0;
}

bool TempBeside::Commit(bool no_replace) {
  if (!fd_.ok() || fsync(fd_.get()) != 0) return false;
  if (!(path_.empty() ? CommitUnnamed(no_replace) : CommitNamed(no_replace))) return false;
  // The data is on disk (fsync above); the lock goes with the descriptor.
  fd_.Close();
  SyncFolder(ParentDir(target_));
  return true;
}

bool TempBeside::CommitUnnamed(bool no_replace) {
  const std::string source = ProcFdPath(fd_.get());
  if (no_replace) {
    // link() refuses an existing target.
    return linkat(AT_FDCWD, source.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  // A link cannot replace a file: the file gets a name beside the target
  // for the moment of the rename. It stays locked meanwhile, so a sweep
  // leaves it alone, and a later one removes it if this process dies here.
  for (int i = 0; i < kTempNameTries; ++i) {
    const std::string name = target_ + std::string(kTempInfix) + RandomSuffix();
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (rename(name.c_str(), target_.c_str()) == 0) return true;
    unlink(name.c_str());
    return false;
  }
  return false;
}

bool TempBeside::CommitNamed(bool no_replace) {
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
  return true;
}

FileLock::FileLock(const std::string& lock_path, std::optional<std::chrono::milliseconds> wait)
    : fd_(lock_path.empty() ? -1 : open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
  // A bounded wait looks at the lock this often while another holder has it.
  constexpr std::chrono::milliseconds kStep{5};
  if (!fd_.ok() && errno == EISDIR) fd_.reset(open(lock_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const auto deadline = std::chrono::steady_clock::now() + wait.value_or(std::chrono::milliseconds(0));
  while (fd_.ok() && flock(fd_.get(), wait ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const auto now = std::chrono::steady_clock::now();
    if (errno != EWOULDBLOCK || now >= deadline) {
      const int error = errno;
      fd_.reset();
      errno = error;
      return;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStep, deadline - now));
  }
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

UniqueFile OpenRegularFile(const std::string& path, int flags, const char* mode, mode_t create_mode) {
  UniqueFd fd(path.empty() ? -1 : open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, create_mode));
  if (!fd.ok()) return nullptr;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* file = fdopen(fd.get(), mode);
  if (file == nullptr) return nullptr;
  fd.release();
  return UniqueFile(file);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return std::nullopt;
  std::string data;
  if (ReadToEnd(fd.get(), data.max_size(), data) != ReadOutcome::kDone) return std::nullopt;
  return data;
}

StatusOr<std::optional<std::string>> ReadSettingsFile(const std::string& path, size_t max_bytes) {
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
  if (!reason.empty()) return Status::Error(std::move(reason));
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
