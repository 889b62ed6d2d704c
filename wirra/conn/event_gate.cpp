// The event gate.
#include "wirra/conn/event_gate.h"

#include <utility>
#include <vector>

namespace wirra {
namespace {

// Calls of each gate this thread is inside of.
thread_local std::vector<std::pair<const EventGate*, int>> t_depths;

int& Depth(const EventGate* gate) {
  for (auto& depth : t_depths)
    if (depth.first == gate) return depth.second;
  t_depths.emplace_back(gate, 0);
  return t_depths.back().second;
}

}  // namespace

void EventGate::Open() {
  platform::MutexLock guard(lock_);
  open_ = true;
}

bool EventGate::is_open() {
  platform::MutexLock guard(lock_);
  return open_;
}

void EventGate::CloseAndWait() {
  platform::MutexLock guard(lock_);
  open_ = false;
  while (in_flight_ > Depth(this)) idle_.Wait(lock_);
}

bool EventGate::Enter() {
  platform::MutexLock guard(lock_);
  if (!open_) return false;
  ++in_flight_;
  ++Depth(this);
  return true;
}

void EventGate::Leave() {
  {
    platform::MutexLock guard(lock_);
    --in_flight_;
    --Depth(this);
  }
  idle_.NotifyAll();
}

EventGate& PostNetEventGate() {
  static EventGate gate;
  return gate;
}

EventGate& TransferEventGate() {
  static EventGate gate;
  return gate;
}

}  // namespace wirra
