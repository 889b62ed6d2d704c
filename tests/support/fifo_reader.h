// A FIFO in place of a file, and a bounded run of the code that opens it: a
// reader or writer that opens the FIFO as a file would wait for the other end
// for ever, so after the bound both ends are opened, which lets it go on and
// the test end (and fail) instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace test_support {

class Fifo {
 public:
  explicit Fifo(std::string path) : path_(std::move(path)), ok_(::mkfifo(path_.c_str(), 0600) == 0) {}
  ~Fifo() {
    if (read_end_ >= 0) ::close(read_end_);
    ::unlink(path_.c_str());
  }
  Fifo(const Fifo&) = delete;
  Fifo& operator=(const Fifo&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

  // Lets a reader waiting in open() go on (it then reads an empty file), and
  // a writer: a read end stays open until the FIFO goes, so its writes land.
  void Release() const {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
    if (read_end_ < 0) read_end_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

 private:
  std::string path_;
  bool ok_;
  mutable int read_end_ = -1;
};

// Runs read on a thread of its own; true when it ended within bound. When it
// did not, the FIFOs are released until it ends, and false is returned.
inline bool EndsWithin(const std::function<void()>& read, const std::vector<const Fifo*>& fifos,
                       std::chrono::milliseconds bound = kWaitBound) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    read();
    done = true;
  });
  const bool ended = WaitUntil([&] { return done.load(); }, bound);
  while (!done.load()) {
    for (const Fifo* fifo : fifos) fifo->Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  return ended;
}

}  // namespace test_support
