// Timings of the library: the network kit's and the login's wait for its
// server address. The environment variable WIRRA_TIMINGS ("name=ms,...",
// read by NetInit) replaces any of them; tests use it to run in
// milliseconds. Names: noop_interval, noop_timeout, noop_late_timeout,
// noop_late_after, select_timeout, connect_timeout, connect_interval,
// connect_error_interval, connect_max_parallel, reconnect_after_drop,
// reconnect_after_fail, task_timeout, login_wait_step, login_wait_total,
// phone_wait_total; log_sync (any value: the log files are written line by
// line instead of by a flush thread, for tests that read them meanwhile).
#pragma once

#include <string_view>

#include "platform/netkit/net_types.h"
#include "wirra/conn/wirra_manager.h"

namespace wirra {

struct LibraryTimings {
  netkit::Timings kit;
  WirraManager::LoginWait login_wait;
  int phone_wait_total_ms = 3000;  // NetCheckMobilePhoneAvailable's wait for the address
  int log_sync = 0;
};

// The defaults with what text names replaced; unknown names and values that
// are not positive numbers are ignored.
LibraryTimings ParseTimings(std::string_view text);

}  // namespace wirra
