// The kit's message-queue thread.
#include "platform/netkit/message_queue.h"

namespace netkit {

MessageQueue::MessageQueue(Work thread_init) {
  // The thread waits for the lock, so it sees thread_id_ set.
  std::lock_guard<std::mutex> guard(lock_);
  thread_ = std::thread(&MessageQueue::Run, this, std::move(thread_init));
  thread_id_ = thread_.get_id();
}

MessageQueue::~MessageQueue() {
  Stop();
  // The owners never destroy a queue on its own thread; should it happen the
  // thread is left to end by itself rather than the process aborting.
  if (thread_.joinable()) thread_.detach();
}

bool MessageQueue::Post(Work work) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    ready_.push_back(std::move(work));
  }
  wake_.notify_one();
  return true;
}

uint64_t MessageQueue::PostAfter(int delay_ms, Work work) {
  uint64_t id;
  bool wake;
  {
    std::lock_guard<std::mutex> guard(lock_);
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
  if (wake) wake_.notify_one();
  return id;
}

void MessageQueue::Cancel(uint64_t id) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = delayed_ids_.find(id);
  if (it == delayed_ids_.end()) return;
  delayed_.erase(it->second);
  delayed_ids_.erase(it);
}

void MessageQueue::Stop() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
    ready_.clear();
    delayed_.clear();
    delayed_ids_.clear();
  }
  wake_.notify_all();
  if (!IsOwnThread() && thread_.joinable()) thread_.join();
}

void MessageQueue::Run(Work thread_init) {
  std::unique_lock<std::mutex> lock(lock_);
  lock.unlock();
  if (thread_init) thread_init();
  lock.lock();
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
      wake_.wait_until(lock, sleeps_until_);
      sleeps_until_ = Clock::time_point::max();
      continue;
    } else {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    work();
    work = nullptr;  // whatever it holds goes before the lock is taken again
    lock.lock();
  }
}

}  // namespace netkit
