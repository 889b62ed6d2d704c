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
  idle_.wait(lock, [this] { return in_flight_ <= Depth(this); });
}

bool EventGate::Enter() {
  std::lock_guard<std::mutex> guard(lock_);
  if (!open_) return false;
  ++in_flight_;
  ++Depth(this);
  return true;
}

void EventGate::Leave() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    --in_flight_;
    --Depth(this);
  }
  idle_.notify_all();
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
