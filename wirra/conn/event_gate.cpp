// The event gate.
#include "wirra/conn/event_gate.h"

namespace wirra {
namespace {

// Calls of the gate this thread is inside of.
thread_local int t_depth = 0;

}  // namespace

void EventGate::Open() {
  std::lock_guard<std::mutex> guard(lock_);
  open_ = true;
}

bool EventGate::is_open() {
  std::lock_guard<std::mutex> guard(lock_);
  return open_;
}

void EventGate::CloseAndWait() {
  std::unique_lock<std::mutex> lock(lock_);
  open_ = false;
  idle_.wait(lock, [this] { return in_flight_ <= t_depth; });
}

bool EventGate::Enter() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!open_) return false;
  ++in_flight_;
  ++t_depth;
  return true;
}

void EventGate::Leave() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    --in_flight_;
    --t_depth;
  }
  idle_.notify_all();
}

EventGate& PostNetEventGate() {
  static EventGate gate;
  return gate;
}

}  // namespace wirra
