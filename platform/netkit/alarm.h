// Alarm: a one-shot deadline owned by one loop. The loop waits at most
// RemainingMs() (its wake-up comes from the wait ending) and then reads
// state(): a running alarm whose time has come reads as expired.
#pragma once

#include <chrono>
#include <cstdint>

namespace netkit {

class Alarm {
 public:
  enum State { kNotStarted, kRunning, kCancelled, kExpired };
  using Clock = std::chrono::steady_clock;

  // (Re)starts the alarm: it expires after_ms from now.
  void Start(int after_ms);
  // (Re)starts it as if Start had been called at start.
  void StartAt(Clock::time_point start, int after_ms);
  void Cancel();
  State state();
  bool IsRunning() { return state() == kRunning; }
  // Milliseconds until a running alarm expires (0 when due), -1 otherwise.
  int RemainingMs();
  // How long the alarm ran from its start to its expiry (to now while running).
  int64_t ElapsedMs() const;

 private:
  State state_ = kNotStarted;
  Clock::time_point start_{};
  Clock::time_point due_{};
  Clock::time_point expired_at_{};
};

}  // namespace netkit
