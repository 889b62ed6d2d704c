// WIRRA_TIMINGS.
#include "wirra/conn/timings.h"

#include <utility>

#include "common/timing_text.h"

namespace wirra {

LibraryTimings ParseTimings(std::string_view text) {
  LibraryTimings t;
  // Each known name is paired with the field it overwrites; a field whose name the text does not
  // give keeps its LibraryTimings default.
  const std::pair<std::string_view, int*> names[] = {
      {"noop_interval", &t.kit.noop_interval_ms},
      {"noop_timeout", &t.kit.noop_timeout_ms},
      {"noop_late_timeout", &t.kit.noop_late_timeout_ms},
      {"noop_late_after", &t.kit.noop_late_after_ms},
      {"select_timeout", &t.kit.select_timeout_ms},
      {"connect_timeout", &t.kit.connect_timeout_ms},
      {"connect_interval", &t.kit.connect_interval_ms},
      {"connect_error_interval", &t.kit.connect_error_interval_ms},
      {"connect_max_parallel", &t.kit.connect_max_parallel},
      {"reconnect_after_drop", &t.kit.reconnect_after_drop_ms},
      {"reconnect_after_fail", &t.kit.reconnect_after_fail_ms},
      {"task_timeout", &t.kit.task_timeout_ms},
      {"login_wait_step", &t.login_wait.step_ms},
      {"login_wait_total", &t.login_wait.total_ms},
      {"phone_wait_total", &t.phone_wait_total_ms},
      {"log_sync", &t.log_sync},
  };
  for (const common::TimingSetting& setting : common::ParseTimingSettings(text)) {
    // So "noop_timeout=0" keeps the default instead of setting the timeout to zero.
    if (setting.ms == 0) continue;  // positive values only
    // Names must match exactly; a name that appears more than once is written each time, so the
    // later setting in the returned list wins.
    for (const auto& [known, field] : names)
      if (known == setting.name) *field = static_cast<int>(setting.ms);
  }
  // log_sync is stored like the timings, so "log_sync=1" leaves 1 in it and any other nonzero
  // number turns it on too.
  return t;
}

}  // namespace wirra
