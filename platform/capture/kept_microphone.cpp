/*
 * Keeps one sound-server stream alive across a recording's segments. Claim queues a segment, in
 * start order, behind the kept stream. Take hands the stream over on the segment's own thread once
 * that segment is first in line and the stream is idle. GiveBack returns it, Adopt installs a
 * newly opened one, and Close marks the recording's end. All state is guarded by mutex_, and
 * changed_ wakes Take's waiters whenever the line or the kept stream moves.
 */
#include "platform/capture/kept_microphone.h"

#include <algorithm>
#include <utility>

namespace capture {

// The streams closed in each call go after the lock: closing one waits for
// libpulse's thread.

KeptMicrophone::~KeptMicrophone() {
  // Declared before the lock, so the moved stream is destroyed after the lock is released.
  std::unique_ptr<PulseInput> closed;
  platform::MutexLock lock(mutex_);
  closed = std::move(idle_);
  kept_ = nullptr;
}

std::deque<KeptMicrophone::Waiter>::iterator KeptMicrophone::Find(const void* segment) {
  return std::find_if(line_.begin(), line_.end(),
                      [segment](const Waiter& w) { return w.segment == segment; });
}

bool KeptMicrophone::Claim(const void* segment, int rate, int channels) {
  std::unique_ptr<PulseInput> closed;
  platform::MutexLock lock(mutex_);
  SettleLocked(&closed);
  // A different rate or channel count cannot reuse the kept stream.
  if (kept_ == nullptr || rate != rate_ || channels != channels_) return false;
  // A new claim cancels a pending Close.
  closing_ = false;
  // The first waiter stops the dropping, so sound from now on is kept for it.
  if (idle_ && line_.empty()) idle_->Keep();
  line_.push_back({segment, kept_});
  return true;
}

std::unique_ptr<PulseInput> KeptMicrophone::Take(const void* segment,
                                                 std::chrono::steady_clock::time_point deadline) {
  std::unique_ptr<PulseInput> closed;
  platform::MutexLock lock(mutex_);
  for (;;) {
    auto waiter = Find(segment);
    if (waiter == line_.end()) return nullptr;
    if (idle_ && idle_->Failed()) {
      closed = std::move(idle_);
      kept_ = nullptr;
    }
    // The stream failed or was replaced since the claim, so this segment gives up.
    if (waiter->stream != kept_) break;
    // Only the front of the line may take the stream, and only while no segment holds it.
    if (idle_ && waiter == line_.begin()) {
      line_.pop_front();
      idle_->Keep();
      return std::move(idle_);
    }
    if (!changed_.WaitUntil(mutex_, deadline)) break;
  }
  // Searched again because the wait may have changed the line.
  line_.erase(Find(segment));
  SettleLocked(&closed);
  changed_.NotifyAll();  // the line moved on
  return nullptr;
}

void KeptMicrophone::Adopt(const PulseInput* input, int rate, int channels) {
  std::unique_ptr<PulseInput> closed;
  platform::MutexLock lock(mutex_);
  closed = std::move(idle_);
  kept_ = input;
  rate_ = rate;
  channels_ = channels;
  closing_ = false;
  changed_.NotifyAll();  // those waiting for the one before wait in vain
}

void KeptMicrophone::GiveBack(const void* segment, std::unique_ptr<PulseInput> input) {
  std::unique_ptr<PulseInput> closed[2];
  platform::MutexLock lock(mutex_);
  if (auto waiter = Find(segment); waiter != line_.end()) line_.erase(waiter);
  if (input != nullptr) {
    // A stale stream, or a second one while another is idle, is closed instead of kept.
    if (input.get() == kept_ && !idle_) {
      idle_ = std::move(input);
    } else {
      closed[0] = std::move(input);
    }
  }
  SettleLocked(&closed[1]);
  changed_.NotifyAll();
}

void KeptMicrophone::Close() {
  std::unique_ptr<PulseInput> closed;
  platform::MutexLock lock(mutex_);
  closing_ = kept_ != nullptr;
  SettleLocked(&closed);
}

void KeptMicrophone::SettleLocked(std::unique_ptr<PulseInput>* closed) {
  if (!idle_) return;
  if (idle_->Failed() || (closing_ && line_.empty())) {
    *closed = std::move(idle_);
    kept_ = nullptr;
    closing_ = false;
    changed_.NotifyAll();
    return;
  }
  // With nobody waiting, incoming sound is discarded, so none piles up.
  if (line_.empty()) idle_->Drop();
}

}  // namespace capture
