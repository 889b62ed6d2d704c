// Owners of the system's file handles: UniqueFd holds one file descriptor,
// UniqueFile one C stream. Each closes what it holds when it goes; moving
// hands the handle on. Use them wherever a descriptor or stream is opened.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  explicit operator bool() const { return ok(); }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    Close();
    fd_ = fd;
  }
  // Closes now; false when close(2) reported an error (a write may be lost).
  bool Close() {
    if (fd_ < 0) return true;
    const int rc = ::close(std::exchange(fd_, -1));
    return rc == 0;
  }

 private:
  int fd_ = -1;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// fopen(3) into an owner; empty when the file cannot be opened.
inline UniqueFile OpenFile(const char* path, const char* mode) {
  return UniqueFile(path != nullptr ? std::fopen(path, mode) : nullptr);
}

// Closes the stream now; false when a buffered write or the close failed.
inline bool CloseFile(UniqueFile& file) {
  std::FILE* f = file.release();
  return f == nullptr || std::fclose(f) == 0;
}

}  // namespace platform
