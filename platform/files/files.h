// File operations with 64-bit sizes, and whole-file replacement through a
// temporary file, fsync and rename. No function throws; failures are results.
#pragma once

#include <stddef.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/handles.h"
#include "platform/status/status.h"

namespace platform {

// A temporary file beside target for replacing the target whole: write it,
// then Commit() fsyncs it, puts it over the target and fsyncs the folder.
// Without a successful Commit the target stays as it was and nothing is left
// behind, also when the process is killed: the file has no name until Commit
// links it (O_TMPFILE) where the file system allows, else it is named
// "<target>.tmp-XXXXXX" (mode 0600). A named one is locked (flock) while its
// writer lives, and every new TempBeside of the same target removes the
// unlocked ones a killed writer left.
class TempBeside {
 public:
  explicit TempBeside(const std::string& target);
  ~TempBeside();
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;

  bool ok() const { return fd_.ok(); }
  int fd() const { return fd_.get(); }
  // All of data at the current position; false on any write error.
  bool Write(std::string_view data);
  // The permission bits the file gets: an existing regular target's own,
  // else new_mode.
  bool KeepModeOrSet(mode_t new_mode);
  // With no_replace an existing target makes it fail and stays untouched.
  bool Commit(bool no_replace = false);

 private:
  bool CommitUnnamed(bool no_replace);
  bool CommitNamed(bool no_replace);

  std::string target_;
  std::string path_;  // the named temporary file; empty for an unnamed one
  UniqueFd fd_;
};

// Removes the "<target>.tmp-XXXXXX" files beside target that no live writer
// holds; TempBeside calls it for its target.
void RemoveStaleTemporaries(const std::string& target);

// An exclusive advisory lock (flock) on the file lock_path, created (mode
// 0600) when missing and left in place, or on the folder lock_path names;
// held for the life of the object. Waits while another holder, in this
// process or another, has it: for as long as it keeps it, or at most `wait`
// (then not ok(), with errno EWOULDBLOCK).
class FileLock {
 public:
  explicit FileLock(const std::string& lock_path,
                    std::optional<std::chrono::milliseconds> wait = std::nullopt);
  bool ok() const { return fd_.ok(); }

 private:
  UniqueFd fd_;
};

struct FileStatus {
  bool is_directory = false;
  bool is_regular = false;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970
  std::uint32_t mode = 0;     // permission bits
};

// stat(2) of the path (links followed); nullopt when there is no entry.
std::optional<FileStatus> StatPath(const std::string& path);
bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Size of a regular file; nullopt when missing or not a regular file.
std::optional<std::uint64_t> FileSize(const std::string& path);

// Removes a file (not a folder). True when it is gone afterwards.
bool RemoveFile(const std::string& path);
// Removes an empty folder. True on success.
bool RemoveEmptyDir(const std::string& path);
// rename(2): replaces an existing target; same file system only.
bool RenamePath(const std::string& from, const std::string& to);
// Copies a regular file's bytes and permission bits. The target is written
// through a temporary file beside it and renamed into place, so it is either
// the old file or the complete copy. With fail_if_exists an existing target
// makes the copy fail.
bool CopyFile(const std::string& from, const std::string& to, bool fail_if_exists = false);

// Bytes available to an unprivileged user on the file system of the path.
std::optional<std::uint64_t> FreeDiskSpace(const std::string& path);

struct DirEntry {
  std::string name;  // without the folder
  bool is_directory = false;
};
// The entries of one folder, without "." and ".."; nullopt when it cannot be
// opened. Order is the file system's.
std::optional<std::vector<DirEntry>> ListDir(const std::string& path);

// Visits every entry below root, depth first, parents before children, with
// its full path. Symbolic links to folders are not followed. The visitor
// returns false to stop the walk. Returns false when root cannot be opened
// or the visitor stopped the walk.
bool WalkDir(const std::string& root,
             const std::function<bool(const std::string& path, const DirEntry& entry)>& visit);

// fsync(2) of a folder, so that renames inside it last; false on failure.
bool SyncFolder(const std::string& folder);

// Writes all size bytes to fd, retrying short writes and EINTR; false on error.
bool WriteAll(int fd, const char* data, size_t size);

// Opens path as a C stream (fdopen mode) only when it is a regular file,
// without waiting: a FIFO or a device in its place fails at once (errno
// EINVAL) instead of holding the caller. flags are open(2)'s; O_CLOEXEC and
// O_NONBLOCK are added, the latter meaning nothing for a regular file.
UniqueFile OpenRegularFile(const std::string& path, int flags, const char* mode, mode_t create_mode = 0666);

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path);

// Reads a settings file: only a regular file of at most max_bytes. It is
// opened without waiting, so a FIFO or a device in its place never holds the
// reader. nullopt when it is missing, a failure saying why when it is
// refused (not a regular file, too large, unreadable); the caller then keeps
// its defaults. Settings files are small: kMaxSettingsFileBytes is far above
// any real one.
inline constexpr size_t kMaxSettingsFileBytes = 1 << 20;
StatusOr<std::optional<std::string>> ReadSettingsFile(const std::string& path, size_t max_bytes);

// Replaces the file with data: a temporary file beside it is written,
// fsync'ed and renamed over the target, then the folder is fsync'ed. A reader
// sees either the old or the new file, never a part. An existing target keeps
// its permission bits; a new file gets mode.
bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0600);

}  // namespace platform
