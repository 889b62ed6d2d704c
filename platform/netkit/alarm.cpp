// The kit's alarms.
#include "platform/netkit/alarm.h"

namespace netkit {

void Alarm::Start(int after_ms) { StartAt(Clock::now(), after_ms); }

void Alarm::StartAt(Clock::time_point start, int after_ms) {
  start_ = start;
  // A negative delay is clamped to 0, making the alarm due at once.
  due_ = start_ + std::chrono::milliseconds(after_ms < 0 ? 0 : after_ms);
  state_ = kRunning;
}

void Alarm::Cancel() {
  // Expiry is only noticed in state(), so an alarm past due but not yet read can still be
  // cancelled.
  if (state_ == kRunning) state_ = kCancelled;
}

Alarm::State Alarm::state() {
  if (state_ == kRunning) {
    const auto now = Clock::now();
    // expired_at_ is when expiry was observed, not due_.
    if (now >= due_) {
      state_ = kExpired;
      expired_at_ = now;
    }
  }
  return state_;
}

int Alarm::RemainingMs() {
  if (state() != kRunning) return -1;
  // Rounds up, so 0.3 ms left reads as 1 rather than a busy-looping 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due_ - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

int64_t Alarm::ElapsedMs() const {
  // Being const, this never marks expiry, so a running alarm past due keeps counting until state()
  // is read.
  const auto end = state_ == kExpired ? expired_at_ : Clock::now();
  return std::chrono::duration_cast<std::chrono::milliseconds>(end - start_).count();
}

}  // namespace netkit
