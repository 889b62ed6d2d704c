// MessageQueue: one thread that runs posted work in order, some of it after a
// delay (the kit's alarms). Status signals, task events and time-outs of a
// kit are delivered on it. The owner stops and joins it.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "platform/sync/mutex.h"
#include "platform/thread/owned_thread.h"

namespace netkit {

class MessageQueue {
 public:
  using Work = std::function<void()>;

  // The thread holds owner (what its work uses; may be empty) while it runs.
  explicit MessageQueue(const std::weak_ptr<void>& owner = {});
  // Stop() and join (on the queue's own thread, once its owner let go as
  // the thread ends, there is nothing left to).
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // From any thread. Runs work after the work posted before it. False once
  // stopping (the work is dropped).
  bool Post(Work work) EXCLUDES(lock_);
  // From any thread. Runs work once delay_ms have passed, unless cancelled.
  // An id for Cancel, 0 once stopping.
  uint64_t PostAfter(int delay_ms, Work work) EXCLUDES(lock_);
  // From any thread. Drops delayed work that has not started; unknown ids
  // are ignored.
  void Cancel(uint64_t id) EXCLUDES(lock_);

  // Work not started yet is dropped and the thread ends after the work it
  // runs now. Joins the thread; called on it, hands it to the reaper.
  void Stop() EXCLUDES(lock_);
  bool IsOwnThread() const { return thread_.IsOwnThread(); }

 private:
  using Clock = std::chrono::steady_clock;

  void Run() EXCLUDES(lock_);

  platform::Mutex lock_;
  platform::CondVar wake_;
  std::deque<Work> ready_ GUARDED_BY(lock_);
  // Due time -> (id, work); ids also index into delayed_ids_ for Cancel.
  std::multimap<Clock::time_point, std::pair<uint64_t, Work>> delayed_ GUARDED_BY(lock_);
  std::map<uint64_t, decltype(delayed_)::iterator> delayed_ids_ GUARDED_BY(lock_);
  uint64_t next_id_ GUARDED_BY(lock_) = 1;
  bool stopping_ GUARDED_BY(lock_) = false;
  // Until when the thread sleeps when it does (max: until woken); delayed
  // work due no earlier needs no wake-up.
  Clock::time_point sleeps_until_ GUARDED_BY(lock_) = Clock::time_point::max();
  platform::OwnedThread thread_;  // last: it stops before the fields it uses go
};

}  // namespace netkit
