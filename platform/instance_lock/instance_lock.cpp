// Single-instance lock through flock: the kernel drops it when the holder's
// file is closed, so a crashed instance never leaves a stale lock behind.
#include "platform/instance_lock/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files/files.h"
#include "platform/folders/folders.h"

namespace platform {
namespace {

// Rounds of open-or-replace: a lock file made by another opener between two
// looks needs one more.
constexpr int kOpenTries = 3;
// Replacers hold the folder's lock for a few calls; a process that keeps it
// longer is no replacer, and is not waited for beyond this.
constexpr std::chrono::milliseconds kFolderLockWait{250};
std::atomic<int64_t> g_folder_lock_wait_ms{kFolderLockWait.count()};

std::string LockFolder(const std::string& fallback_dir) {
  std::string runtime = RuntimeDir();
  if (!runtime.empty()) return runtime;
  if (!fallback_dir.empty()) return fallback_dir;
  std::string data = FallbackDataDir();
  if (data.empty() || !MakeDirTree(data)) return {};
  return data;
}

// Removes what stands at path when it is anything but a regular file (a
// folder with what it holds, a link but not its target, a FIFO, a socket).
// A regular file is never removed: a running instance may hold it. The
// folder's lock keeps two replacers from removing each other's new file.
Status ReplaceOddEntry(const std::string& folder, const std::string& path) {
  const FileLock guard(folder, std::chrono::milliseconds(g_folder_lock_wait_ms.load()));
  if (!guard.ok()) {
    return Status::Error("cannot lock " + folder + ": " +
                         (errno == EWOULDBLOCK ? "another holder keeps it" : std::strerror(errno)));
  }
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Status::Ok();
    return Status::Error("cannot examine " + path + ": " + std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return Status::Ok();
  std::error_code error;
  std::filesystem::remove_all(path, error);
  if (error) return Status::Error("cannot remove what stands at " + path + ": " + error.message());
  return Status::Ok();
}

}  // namespace

InstanceLock::InstanceLock(std::string_view name, const std::string& fallback_dir) {
  std::string folder = LockFolder(fallback_dir);
  if (folder.empty()) {
    failure_ = "no folder for the lock";
    return;
  }
  if (name.empty()) {
    failure_ = "no lock name";
    return;
  }
  std::string file(name);
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (folder.back() != '/') folder += '/';
  path_ = folder + file + ".lock";
  for (int round = 0; round < kOpenTries; ++round) {
    // Never through a link, and never waiting on a FIFO.
    UniqueFd fd(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    const int open_error = errno;
    struct stat st {};
    if (fd.ok() && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
      while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        held_elsewhere_ = errno == EWOULDBLOCK;
        if (!held_elsewhere_) failure_ = "cannot lock " + path_ + ": " + std::strerror(errno);
        return;
      }
      fd_ = std::move(fd);
      return;
    }
    // A link (ELOOP), a folder (EISDIR), a socket (ENXIO) or a FIFO: no lock
    // file of ours, whoever made it; it is replaced. Anything else is refused.
    if (!fd.ok() && open_error != ELOOP && open_error != EISDIR && open_error != ENXIO) {
      failure_ = "cannot open " + path_ + ": " + std::strerror(open_error);
      return;
    }
    fd.reset();
    if (Status replaced = ReplaceOddEntry(folder, path_); !replaced.ok()) {
      failure_ = replaced.message();
      return;
    }
  }
  failure_ = "no lock file could be made at " + path_;
}

// The file stays: removing it would let a newcomer lock a fresh file while a
// waiting opener still holds the old one.
void InstanceLock::Release() { fd_.reset(); }

InstanceLockFolderWaitForTesting::InstanceLockFolderWaitForTesting(std::chrono::milliseconds wait)
    : previous_(g_folder_lock_wait_ms.exchange(wait.count())) {}

InstanceLockFolderWaitForTesting::~InstanceLockFolderWaitForTesting() {
  g_folder_lock_wait_ms = previous_.count();
}

}  // namespace platform
