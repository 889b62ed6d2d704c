// A point where a thread under test stops until the test lets it go: the
// thread calls Hold(), the test waits for that (WaitHeld) and then calls
// Release(). A held thread goes on by itself after the wait bound, so a
// failing test ends instead of hanging; the owner releases it before the gate
// goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "wait_until.h"

namespace zv_test {

class HoldGate {
 public:
  ~HoldGate() { Release(); }

  // On the thread to hold.
  void Hold() {
    std::unique_lock<std::mutex> hold(lock_);
    held_ = true;
    changed_.notify_all();
    changed_.wait_for(hold, test_support::kWaitBound, [this] { return released_; });
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, test_support::kWaitBound, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> hold(lock_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace zv_test
