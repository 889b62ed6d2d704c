// The timings of talvo's sessions and connection manager, in one place. The
// values are the protocol's; tests shorten them through the one hook below.
#pragma once

#include <cstdint>

namespace talvo {

struct SessionTimings {
  uint32_t resend_start_ms = 3000;     // first resend time-out of a command
  uint32_t resend_increment_ms = 1000; // added after the first resend, then doubled
  uint32_t resend_max_ms = 6000;       // the time-out never grows beyond this
  int32_t retry_limit = 15;            // sends of one command before the session is lost
  uint32_t heartbeat_ms = 20000;
  uint32_t step_wait_ms = 3500;        // wait for the answer of one login step
  uint32_t probe_limit_ms = 12000;     // server probe (rounds of the socket's own length)
  uint32_t web_config_wait_ms = 3000;  // pause before downloading the configuration again
  uint32_t relogin_wait_ms = 3000;     // pause before an automatic re-login
  uint32_t gate_pause_ms = 200;        // between the second login step and the gate
  uint32_t check_interval_ms = 500;    // push gaps and peer-message resends
  uint32_t repush_query_ms = 1500;     // a missing push is asked for again after this
  uint32_t p2p_resend_unit_ms = 500;   // a peer message waits trynum times this
  uint32_t p2p_seen_ms = 60000;        // a relayed message counts as seen this long
  uint32_t receive_wait_ms = 20000;    // the session loop's longest wait for the gate
};

// The timings in force (a copy: a session takes one when its thread starts).
SessionTimings Timings();

// The hook: "name=ms,name=ms" from the environment variable TALVO_TIMINGS,
// read by NConnInit (names as the fields above without "_ms", and
// "udp_round" and "poll_step" for the socket layer's probe round and poll
// step; unknown names and bad numbers are ignored). Without the variable the
// protocol's values stand.
void LoadTimingsFromEnvironment();

}  // namespace talvo
