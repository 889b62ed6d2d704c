// The condition variable's waits over the annotated mutex.
#include "platform/sync/mutex.h"

namespace platform {

// The caller holds mu: the wait borrows it for the time of the call and
// hands it back held.
void CondVar::Wait(Mutex& mu) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  cv_.wait(lock);
  lock.release();
}

bool CondVar::WaitUntil(Mutex& mu, Clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
  const bool woken = cv_.wait_until(lock, deadline) == std::cv_status::no_timeout;
  lock.release();
  return woken;
}

}  // namespace platform
