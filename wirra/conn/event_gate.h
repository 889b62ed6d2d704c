// EventGate: a switch in front of host events. Closing it waits until no
// call that passed it still runs on another thread, so once NetUnInit has
// closed it no such call reaches the host. A call never runs under a lock of
// ours. One gate stands before the observer operations 0 to 8, open between
// NetInit and NetUnInit; the transfer gates stand before the upload and
// download events (below).
#pragma once

#include <memory>

#include "platform/sync/mutex.h"

namespace wirra {

class EventGate {
 public:
  // Runs call when the gate is open; false when it was closed.
  template <typename Call>
  bool Pass(Call&& call) {
    if (!Enter()) return false;
    struct Exit {
      EventGate* gate;
      ~Exit() { gate->Leave(); }
    } exit{this};
    call();
    return true;
  }
  void Open() EXCLUDES(lock_);
  // Closes the gate and waits for the calls in flight on other threads (a
  // call this thread is inside of is not waited for).
  void CloseAndWait() EXCLUDES(lock_);
  bool is_open() EXCLUDES(lock_);

 private:
  bool Enter() EXCLUDES(lock_);
  void Leave() EXCLUDES(lock_);

  platform::Mutex lock_;
  platform::CondVar idle_;
  bool open_ GUARDED_BY(lock_) = true;  // set when the library is loaded
  int in_flight_ GUARDED_BY(lock_) = 0;
};

// g_post_net_event.
EventGate& PostNetEventGate();
// In front of the upload and download events: the gate a new transfer
// keeps. NetUnInit begins a new gate for the transfers begun from then on,
// and once it has stopped the transfers it closes the gates before it,
// waiting for their calls on other threads: no event of a transfer it ended
// follows it.
std::shared_ptr<EventGate> TransferEventGate();
void BeginNewTransferGate();
void CloseOldTransferGates();

}  // namespace wirra
