// Breaker: a wake-up signal a poll loop watches beside its sockets, so that
// another thread can interrupt its wait (a queued packet, a disconnect).
#pragma once

namespace netkit {

class Breaker {
 public:
  Breaker();
  ~Breaker();
  Breaker(const Breaker&) = delete;
  Breaker& operator=(const Breaker&) = delete;

  // False when the signal could not be made or raised.
  bool Break();
  // Takes a raised signal down again.
  void Clear();
  // Closes and makes the signal anew (after a failure).
  bool Renew();
  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace netkit
