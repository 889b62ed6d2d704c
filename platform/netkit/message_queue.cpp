// The kit's message-queue thread.
#include "platform/netkit/message_queue.h"

#include <system_error>

namespace netkit {

MessageQueue::MessageQueue(const std::weak_ptr<void>& owner) {
  const bool started = thread_.Start(
      "netkit-queue", [this, hold = owner.lock()](std::stop_token) { Run(); });
  if (!started)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "message queue thread");
}

MessageQueue::~MessageQueue() { Stop(); }

bool MessageQueue::Post(Work work) {
  {
    platform::MutexLock hold(lock_);
    if (stopping_) return false;
    ready_.push_back(std::move(work));
  }
  wake_.NotifyOne();
  return true;
}

uint64_t MessageQueue::PostAfter(int delay_ms, Work work) {
  uint64_t id;
  bool wake;
  {
    platform::MutexLock hold(lock_);
    if (stopping_) return 0;
    id = next_id_++;
    const Clock::time_point due =
        Clock::now() + std::chrono::milliseconds(delay_ms < 0 ? 0 : delay_ms);
    auto it = delayed_.emplace(due, std::make_pair(id, std::move(work)));
    delayed_ids_.emplace(id, it);
    // A thread asleep until an earlier time finds this work when it wakes
    // (a time-out started per task must not cost a wake-up per task).
    wake = due < sleeps_until_;
  }
  if (wake) wake_.NotifyOne();
  return id;
}

void MessageQueue::Cancel(uint64_t id) {
  platform::MutexLock hold(lock_);
  auto it = delayed_ids_.find(id);
  if (it == delayed_ids_.end()) return;
  delayed_.erase(it->second);
  delayed_ids_.erase(it);
}

void MessageQueue::Stop() {
  {
    platform::MutexLock hold(lock_);
    stopping_ = true;
    ready_.clear();
    delayed_.clear();
    delayed_ids_.clear();
  }
  wake_.NotifyAll();
  // On the queue's own thread, which ends after the work it runs now, the
  // reaper takes the thread at once: a library's shutdown waits for it.
  platform::OwnedThread ending = std::move(thread_);
  ending.Join();
}

void MessageQueue::Run() {
  platform::MutexLock hold(lock_);
  while (!stopping_) {
    Work work;
    if (!ready_.empty()) {
      work = std::move(ready_.front());
      ready_.pop_front();
    } else if (!delayed_.empty() && delayed_.begin()->first <= Clock::now()) {
      auto first = delayed_.begin();
      work = std::move(first->second.second);
      delayed_ids_.erase(first->second.first);
      delayed_.erase(first);
    } else if (!delayed_.empty()) {
      sleeps_until_ = delayed_.begin()->first;  // the map may change meanwhile
      wake_.WaitUntil(lock_, sleeps_until_);
      sleeps_until_ = Clock::time_point::max();
      continue;
    } else {
      wake_.Wait(lock_);
      continue;
    }
    hold.Unlock();
    work();
    work = nullptr;  // whatever it holds goes before the lock is taken again
    hold.Lock();
  }
}

}  // namespace netkit
