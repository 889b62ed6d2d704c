// Collects the events a novaq callback receives, for the tests to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace novaq_test {

struct Event {
  int32_t id;
  int32_t a;
  int32_t b;
  std::string text;
};

class EventLog {
 public:
  void Add(int32_t id, int32_t a, int32_t b, const char* text) {
    std::lock_guard<std::mutex> guard(lock_);
    events_.push_back({id, a, b, text != nullptr ? text : ""});
    cv_.notify_all();
  }

  // Waits (at most a generous bound, so a fault fails instead of hanging)
  // until an event with that id has arrived n times.
  bool WaitFor(int32_t id, size_t n = 1) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, std::chrono::seconds(60), [&] { return CountLocked(id) >= n; });
  }

  std::vector<Event> All() {
    std::lock_guard<std::mutex> guard(lock_);
    return events_;
  }

  // The event ids in order, without the progress events 4.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const Event& e : All()) {
      if (e.id != 4) ids.push_back(e.id);
    }
    return ids;
  }

  size_t Count(int32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    return CountLocked(id);
  }

  void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    events_.clear();
  }

 private:
  size_t CountLocked(int32_t id) const {
    size_t n = 0;
    for (const Event& e : events_) n += e.id == id ? 1 : 0;
    return n;
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Polls until check() holds, at most a generous bound.
inline bool Eventually(const std::function<bool()>& check) {
  return test_support::Eventually(check, std::chrono::seconds(60));
}

}  // namespace novaq_test
