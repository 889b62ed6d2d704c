// CommTask: one request of the library to the network kit, kept by the
// network service from its start until the kit ends it.
#pragma once

#include <cstdint>
#include <string>

namespace wirra {

inline constexpr int32_t kCommChannelShort = 1;  // HTTP task
inline constexpr int32_t kCommChannelLong = 2;   // long-link task

struct CommTask {
  int32_t channel = 0;
  std::string cgi;   // short link: the HTTP path
  std::string host;  // short link: the host; empty = the default short-link host
  uint16_t module = 0;
  uint16_t cmd = 0;
  std::string data;  // request body
  bool send_only = false;
  bool network_status_sensitive = false;
  std::string user_data;
  int32_t user_int = 0;
};

}  // namespace wirra
