// Breakers over eventfd.
#include "platform/netkit/breaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace netkit {

Breaker::Breaker() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Breaker::~Breaker() {
  if (fd_ >= 0) close(fd_);
}

bool Breaker::Break() {
  if (fd_ < 0) return false;
  const uint64_t one = 1;
  ssize_t n;
  do {
    n = write(fd_, &one, sizeof one);
  } while (n < 0 && errno == EINTR);
  // EAGAIN: the counter is full, so the signal is raised already.
  return n == sizeof one || (n < 0 && errno == EAGAIN);
}

void Breaker::Clear() {
  if (fd_ < 0) return;
  uint64_t value;
  ssize_t n;
  do {
    n = read(fd_, &value, sizeof value);
  } while (n < 0 && errno == EINTR);
}

bool Breaker::Renew() {
  if (fd_ >= 0) close(fd_);
  fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd_ >= 0;
}

}  // namespace netkit
