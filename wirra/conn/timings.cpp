// WIRRA_TIMINGS.
#include "wirra/conn/timings.h"

#include <charconv>
#include <utility>

namespace wirra {

LibraryTimings ParseTimings(std::string_view text) {
  LibraryTimings t;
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
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    int number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (error != std::errc() || end != value.data() + value.size() || number <= 0) continue;
    for (const auto& [known, field] : names)
      if (known == name) *field = number;
  }
  return t;
}

}  // namespace wirra
