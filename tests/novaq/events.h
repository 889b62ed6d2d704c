// Collects the events a novaq callback receives, for the tests to wait on.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/event_recorder.h"

namespace novaq_test {

struct Event {
  int32_t id;
  int32_t a;
  int32_t b;
  std::string text;
};

class EventLog : public zv_test::EventRecorder<Event> {
 public:
  void Add(int32_t id, int32_t a, int32_t b, const char* text) {
    EventRecorder::Add({id, a, b, text != nullptr ? text : ""});
  }

  // Waits (at most a generous bound, so a fault fails instead of hanging)
  // until an event with that id has arrived n times.
  bool WaitFor(int32_t id, size_t n = 1) {
    return WaitUntil([&](const std::vector<Event>& events) { return CountIn(events, id) >= n; },
                     std::chrono::seconds(60));
  }

  // The event ids in order, without the progress events 4.
  std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const Event& e : All()) {
      if (e.id != 4) ids.push_back(e.id);
    }
    return ids;
  }

  size_t Count(int32_t id) { return CountIn(All(), id); }

 private:
  static size_t CountIn(const std::vector<Event>& events, int32_t id) {
    size_t n = 0;
    for (const Event& e : events) n += e.id == id ? 1 : 0;
    return n;
  }
};

}  // namespace novaq_test
