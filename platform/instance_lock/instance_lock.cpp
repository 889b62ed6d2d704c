// Single-instance lock through flock: the kernel drops it when the holder's
// file is closed, so a crashed instance never leaves a stale lock behind.
#include "platform/instance_lock/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/folders/folders.h"

namespace platform {
namespace {

std::string LockFolder(const std::string& fallback_dir) {
  std::string runtime = RuntimeDir();
  if (!runtime.empty()) return runtime;
  if (!fallback_dir.empty()) return fallback_dir;
  std::string data = FallbackDataDir();
  if (data.empty() || !MakeDirTree(data)) return {};
  return data;
}

}  // namespace

InstanceLock::InstanceLock(std::string_view name, const std::string& fallback_dir) {
  std::string folder = LockFolder(fallback_dir);
  if (folder.empty() || name.empty()) return;
  std::string file(name);
  for (char& c : file) {
    if (c == '/' || c == '\\') c = '_';
  }
  if (folder.back() != '/') folder += '/';
  path_ = folder + file + ".lock";
  UniqueFd fd(open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.ok()) return;
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    held_elsewhere_ = errno == EWOULDBLOCK;
    return;
  }
  fd_ = std::move(fd);
}

// The file stays: removing it would let a newcomer lock a fresh file while a
// waiting opener still holds the old one.
void InstanceLock::Release() { fd_.reset(); }

}  // namespace platform
