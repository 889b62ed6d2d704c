// EventGate: the switch in front of the host's observer operations 0 to 8.
// Open between NetInit and NetUnInit. Closing it waits until no call that
// passed it still runs on another thread, so once NetUnInit has closed it no
// such call reaches the host. A call never runs under a lock of ours.
#pragma once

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
// In front of the upload and download events: open from NetInit until
// NetUnInit has stopped the transfers.
EventGate& TransferEventGate();

}  // namespace wirra
