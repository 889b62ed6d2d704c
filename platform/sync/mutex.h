// Mutex, MutexLock and CondVar: std::mutex and std::condition_variable with
// the annotations of thread_annotations.h, so that clang checks what each
// mutex guards (libstdc++'s own types carry none). Every lock of the tree is
// one of these.
//
//   platform::Mutex lock_;
//   platform::CondVar wake_;
//   std::deque<Work> ready_ GUARDED_BY(lock_);
//
//   platform::MutexLock hold(lock_);
//   while (ready_.empty()) wake_.Wait(lock_);
//
// A wait takes no predicate: the caller loops over its own test, which the
// analysis then sees under the lock (a predicate lambda is a function of its
// own, analysed without it). Wakes may be spurious.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sync/thread_annotations.h"

namespace platform {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }
  bool TryLock() TRY_ACQUIRE(true) { return mu_.try_lock(); }
  // Tells the analysis that the caller holds it, where it cannot see so (a
  // callback run under the lock). Not checked at run time.
  void AssertHeld() const ASSERT_CAPABILITY(this) {}

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex for its scope. Unlock and Lock let go of it for a while
// inside the scope (to call out without it) and take it again.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    mu_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

class CondVar {
 public:
  using Clock = std::chrono::steady_clock;

  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets go of mu while waiting and holds it again on return.
  void Wait(Mutex& mu) REQUIRES(mu);
  // The same, until the deadline at the latest: false once it has passed.
  bool WaitUntil(Mutex& mu, Clock::time_point deadline) REQUIRES(mu);
  template <typename Rep, typename Period>
  bool WaitFor(Mutex& mu, std::chrono::duration<Rep, Period> timeout) REQUIRES(mu) {
    return WaitUntil(mu, Clock::now() + std::chrono::ceil<Clock::duration>(timeout));
  }

  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace platform
