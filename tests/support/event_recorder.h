// The events a library posts to a test host, in order, for the tests to read
// and wait on. Each host's test header instantiates it with its own record.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace zv_test {

template <typename Event>
class EventRecorder {
 public:
  void Add(Event e) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      events_.push_back(std::move(e));
    }
    changed_.notify_all();
  }

  std::vector<Event> All() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  template <typename Match>
  std::vector<Event> Where(Match match) const {
    std::vector<Event> out;
    for (const Event& e : All())
      if (match(e)) out.push_back(e);
    return out;
  }
  template <typename Match>
  size_t Count(Match match) const {
    return Where(match).size();
  }
  size_t size() const {
    std::lock_guard<std::mutex> hold(lock_);
    return events_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    events_.clear();
  }

  // Waits until holds(events) is true; false after the timeout.
  template <typename Holds>
  bool WaitUntil(Holds holds, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, timeout, [&] { return holds(events_); });
  }
  // Waits until n events match; the nth of them, none after the timeout.
  template <typename Match>
  std::optional<Event> WaitForNth(Match match, size_t n, std::chrono::milliseconds timeout) {
    std::optional<Event> found;
    WaitUntil([&](const std::vector<Event>& events) {
      size_t seen = 0;
      for (const Event& e : events) {
        if (match(e) && ++seen == n) {
          found = e;
          return true;
        }
      }
      return false;
    }, timeout);
    return found;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace zv_test
