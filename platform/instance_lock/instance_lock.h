// Single-instance lock: an exclusive flock on "<name>.lock", held for the life
// of the InstanceLock object.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "platform/files/handles.h"

namespace platform {

class InstanceLock {
 public:
  // Tries to take the lock at once (never waits for its holder). The file
  // lies in $XDG_RUNTIME_DIR when that is a folder, else in fallback_dir when
  // not empty, else in $HOME/tovira (created with mode 0700). '/' and '\' in
  // name become '_'. Only a regular file is locked, never through a link: a
  // folder, a link (not its target), a FIFO or a socket at the name is
  // removed and a new file made in its place, under the folder's own lock;
  // when another process keeps that lock for longer than a moment, the lock
  // cannot be had (failure()).
  explicit InstanceLock(std::string_view name, const std::string& fallback_dir = "");
  InstanceLock(InstanceLock&& other) noexcept = default;
  InstanceLock& operator=(InstanceLock&& other) noexcept = default;

  // This object holds the lock.
  bool held() const { return fd_.ok(); }
  // Another holder (process or object) had the lock when this one tried.
  bool held_elsewhere() const { return held_elsewhere_; }
  // Why the lock could not be had when it is neither held here nor
  // elsewhere (no folder, a name that cannot be opened or replaced); empty
  // otherwise.
  const std::string& failure() const { return failure_; }
  // The lock file's path (empty when no folder could be found).
  const std::string& path() const { return path_; }
  // Gives the lock up early; the destructor does the same.
  void Release();

 private:
  UniqueFd fd_;
  bool held_elsewhere_ = false;
  std::string failure_;
  std::string path_;
};

// For tests: while one lives, replacing what stands at a lock's name waits
// at most `wait` for the folder's lock that another process holds, in place
// of the usual quarter of a second.
class InstanceLockFolderWaitForTesting {
 public:
  explicit InstanceLockFolderWaitForTesting(std::chrono::milliseconds wait);
  ~InstanceLockFolderWaitForTesting();
  InstanceLockFolderWaitForTesting(const InstanceLockFolderWaitForTesting&) = delete;
  InstanceLockFolderWaitForTesting& operator=(const InstanceLockFolderWaitForTesting&) = delete;

 private:
  std::chrono::milliseconds previous_;
};

}  // namespace platform
