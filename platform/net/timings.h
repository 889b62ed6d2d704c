// The socket timings of the client libraries, named once. Every wait of the
// TCP and UDP clients reads them from CurrentTimings(); a test replaces them
// for its own duration with ScopedTimings, so that a case that would wait out
// a real time-out ends in milliseconds (or, lengthened, cannot end by one).
#pragma once

namespace platform::net {

struct Timings {
  // One readiness wait of a connect or probe pass, and a receive's wait when
  // the caller gives none.
  int poll_step_ms = 100;
  // A later address that connected first is used once it has waited this
  // long for the first address of the list.
  int winner_grace_ms = 800;
  // The TCP connect of talvo gives up after this long.
  int connect_wait_ms = 3000;
  // One UDP probe round, and the longest wait of a blocking UDP receive.
  int udp_round_ms = 3500;
  // A blocked TCP send wakes up this often to see a stop or a stalled peer;
  // a reply wait on a file-server connection reads in steps of this length.
  int send_wake_ms = 200;
  // The length of one second of a time-out given in seconds (wirra's
  // connect, send and receive time-outs).
  int second_ms = 1000;
};

// The timings in force (a copy; cheap).
Timings CurrentTimings();

// Replaces the timings until it ends, then restores the previous ones. For
// tests; not to be nested across threads.
class ScopedTimings {
 public:
  explicit ScopedTimings(const Timings& timings);
  ~ScopedTimings();
  ScopedTimings(const ScopedTimings&) = delete;
  ScopedTimings& operator=(const ScopedTimings&) = delete;

 private:
  Timings previous_;
};

}  // namespace platform::net
