// The event gate.
#include "wirra/conn/event_gate.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace wirra {
namespace {

// The calls of each gate this thread is inside of (gates without one are
// not listed).
thread_local std::vector<std::pair<const EventGate*, int>> t_depths;

int Depth(const EventGate* gate) {
  for (const auto& depth : t_depths)
    if (depth.first == gate) return depth.second;
  return 0;
}

void AddDepth(const EventGate* gate, int delta) {
  auto it = std::find_if(t_depths.begin(), t_depths.end(),
                         [gate](const auto& depth) { return depth.first == gate; });
  if (it == t_depths.end()) it = t_depths.emplace(t_depths.end(), gate, 0);
  it->second += delta;
  if (it->second == 0) t_depths.erase(it);
}

// The transfer gates. Never destroyed: a transfer thread may still take
// the current one while the process ends.
struct TransferGates {
  platform::Mutex lock;
  std::shared_ptr<EventGate> current GUARDED_BY(lock) = std::make_shared<EventGate>();
  // Gates a newer one replaced; a call may still be inside one.
  std::vector<std::weak_ptr<EventGate>> old GUARDED_BY(lock);
};

TransferGates& Transfers() {
  static TransferGates* const gates = new TransferGates;
  return *gates;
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
  AddDepth(this, 1);
  return true;
}

void EventGate::Leave() {
  {
    platform::MutexLock guard(lock_);
    --in_flight_;
    AddDepth(this, -1);
  }
  idle_.NotifyAll();
}

EventGate& PostNetEventGate() {
  static EventGate gate;
  return gate;
}

std::shared_ptr<EventGate> TransferEventGate() {
  TransferGates& gates = Transfers();
  platform::MutexLock guard(gates.lock);
  return gates.current;
}

void BeginNewTransferGate() {
  auto fresh = std::make_shared<EventGate>();
  TransferGates& gates = Transfers();
  platform::MutexLock guard(gates.lock);
  gates.old.push_back(gates.current);
  gates.current = std::move(fresh);
}

void CloseOldTransferGates() {
  std::vector<std::shared_ptr<EventGate>> closing;
  {
    TransferGates& gates = Transfers();
    platform::MutexLock guard(gates.lock);
    std::erase_if(gates.old, [](const std::weak_ptr<EventGate>& gate) { return gate.expired(); });
    for (const std::weak_ptr<EventGate>& gate : gates.old)
      if (auto held = gate.lock()) closing.push_back(std::move(held));
  }
  for (const std::shared_ptr<EventGate>& gate : closing) gate->CloseAndWait();
}

}  // namespace wirra
