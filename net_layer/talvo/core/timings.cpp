// The session timings and their test hook.
#include "net_layer/talvo/core/timings.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "common/timing_text.h"
#include "platform/net/timings.h"
#include "platform/sync/mutex.h"

namespace talvo {

namespace {

// The session timings and the socket layer's change together.
platform::Mutex g_timings_lock;
// g_timings starts from SessionTimings' default member values and keeps them until
// LoadTimingsFromEnvironment replaces the whole set.
SessionTimings g_timings GUARDED_BY(g_timings_lock);
// The socket layer's timings while the hook shortens them.
std::optional<platform::net::ScopedTimings> g_socket_timings GUARDED_BY(g_timings_lock);

// Binds a setting name to a uint32_t member pointer, so the loop in LoadTimingsFromEnvironment can
// assign any listed field without a branch per name.
struct TimingField {
  const char* name;
  uint32_t SessionTimings::*field;
};

// Names are the field names without "_ms". retry_limit is absent because it is int32_t and is
// handled on its own.
const TimingField kFields[] = {
    {"resend_start", &SessionTimings::resend_start_ms},
    {"resend_increment", &SessionTimings::resend_increment_ms},
    {"resend_max", &SessionTimings::resend_max_ms},
    {"heartbeat", &SessionTimings::heartbeat_ms},
    {"step_wait", &SessionTimings::step_wait_ms},
    {"probe_limit", &SessionTimings::probe_limit_ms},
    {"web_config_wait", &SessionTimings::web_config_wait_ms},
    {"relogin_wait", &SessionTimings::relogin_wait_ms},
    {"gate_pause", &SessionTimings::gate_pause_ms},
    {"check_interval", &SessionTimings::check_interval_ms},
    {"repush_query", &SessionTimings::repush_query_ms},
    {"p2p_resend_unit", &SessionTimings::p2p_resend_unit_ms},
    {"p2p_seen", &SessionTimings::p2p_seen_ms},
    {"receive_wait", &SessionTimings::receive_wait_ms},
};

}  // namespace

// The copy is made under the lock, so a caller never sees a set that LoadTimingsFromEnvironment is
// halfway through writing.
SessionTimings Timings() {
  platform::MutexLock hold(g_timings_lock);
  return g_timings;
}

void LoadTimingsFromEnvironment() {
  platform::MutexLock hold(g_timings_lock);
  // Each call starts from the defaults, so a name dropped from the variable goes back to the
  // protocol's value instead of keeping an earlier setting.
  SessionTimings t;
  // Cleared before CurrentTimings is read, so the old override is gone before the new one is
  // built.
  g_socket_timings.reset();
  platform::net::Timings sockets = platform::net::CurrentTimings();
  bool sockets_changed = false;
  // An unset variable is parsed as empty text: no settings, the defaults stand and no socket
  // override is installed.
  const char* text = std::getenv("TALVO_TIMINGS");
  for (const common::TimingSetting& setting :
       common::ParseTimingSettings(text != nullptr ? text : "")) {
    const std::string_view name = setting.name;
    if (name == "retry_limit") {
      // A value of 0 is ignored. For example, "retry_limit=3" allows three sends.
      if (setting.ms > 0) t.retry_limit = static_cast<int32_t>(setting.ms);
      continue;
    }
    // These two names change only the socket layer's copy. A ScopedTimings is installed only if at
    // least one of them appeared.
    if (name == "udp_round" || name == "poll_step") {
      (name == "udp_round" ? sockets.udp_round_ms : sockets.poll_step_ms) =
          static_cast<int>(setting.ms);
      sockets_changed = true;
      continue;
    }
    // Matching is exact. An unknown name assigns nothing, and when a name repeats, the later value
    // wins.
    for (const TimingField& f : kFields) {
      if (name == f.name) t.*f.field = setting.ms;
    }
  }
  if (sockets_changed) g_socket_timings.emplace(sockets);
  g_timings = t;
}

}  // namespace talvo
