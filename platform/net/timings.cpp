// The timings in force, behind a lock: tests replace them while library
// threads may read them.
#include "platform/net/timings.h"

#include <mutex>

namespace platform::net {

namespace {

std::mutex g_lock;
Timings g_timings;

Timings Swap(const Timings& next) {
  std::lock_guard<std::mutex> hold(g_lock);
  Timings previous = g_timings;
  g_timings = next;
  return previous;
}

}  // namespace

Timings CurrentTimings() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_timings;
}

ScopedTimings::ScopedTimings(const Timings& timings) : previous_(Swap(timings)) {}

ScopedTimings::~ScopedTimings() { Swap(previous_); }

}  // namespace platform::net
