// A small file system of a test's own: a tmpfs of a given size mounted over
// a folder, in a mount namespace of the calling thread's own, which the
// threads and processes it starts from then on share. Nothing outside sees
// it, and it goes with the process at the latest. Needs root (ok() false
// elsewhere: the test skips).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace test_support {

class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& folder, size_t bytes) : folder_(folder) {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return;
    // Mounts made from here on stay in this namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool ok() const { return mounted_; }

  // Takes every byte still free into a file of its own; true once the file
  // system said it has no more.
  bool Fill() {
    const int fd = ::open(Filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool full = false;
    for (size_t block : {size_t{1} << 20, size_t{4096}, size_t{1}}) {
      const std::vector<char> data(block, 'x');
      while (::write(fd, data.data(), block) == static_cast<ssize_t>(block)) {
      }
      full = errno == ENOSPC;
    }
    ::close(fd);
    return full;
  }
  // Gives what Fill took back.
  bool Free() { return ::unlink(Filler().c_str()) == 0; }

 private:
  std::string Filler() const { return folder_ + "/filler"; }

  std::string folder_;
  bool mounted_ = false;
};

}  // namespace test_support
