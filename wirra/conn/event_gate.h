// EventGate: the switch in front of the host's observer operations 0 to 8.
// Open between NetInit and NetUnInit. Closing it waits until no call that
// passed it still runs on another thread, so once NetUnInit has closed it no
// such call reaches the host. A call never runs under a lock of ours.
#pragma once

#include <condition_variable>
#include <mutex>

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
  void Open();
  // Closes the gate and waits for the calls in flight on other threads (a
  // call this thread is inside of is not waited for).
  void CloseAndWait();
  bool is_open();

 private:
  bool Enter();
  void Leave();

  std::mutex lock_;
  std::condition_variable idle_;
  bool open_ = true;  // set when the library is loaded
  int in_flight_ = 0;
};

// g_post_net_event.
EventGate& PostNetEventGate();
// In front of the upload and download events: open from NetInit until
// NetUnInit has stopped the transfers.
EventGate& TransferEventGate();

}  // namespace wirra
