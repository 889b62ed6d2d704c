// ComplexConnect: the long link's parallel connect. Addresses are tried in
// list order, staggered: the next one starts once `interval` has passed since
// the previous start, or `error_interval` after an attempt failed, whichever
// comes first (at once when nothing is pending), with at most `max_parallel`
// attempts pending. Each attempt gives up after `timeout`. An attempt that
// met itself (platform::net::IsOwnAddress) fails as refused. The first attempt
// that connects wins; the wait ends at once when the breaker is raised.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/address.h"
#include "platform/netkit/breaker.h"

namespace netkit {

struct ConnectAddress {
  std::string host;  // as the address list gave it
  std::string ip;    // numeric form
  uint16_t port = 0;
  platform::net::SocketAddrItem item;  // the address; owns the socket of its attempt
};

// Resolves each (host, port) into its addresses, in order; unresolvable
// hosts are left out.
std::vector<ConnectAddress> ResolveAddresses(
    const std::vector<std::pair<std::string, uint16_t>>& items);

struct ComplexConnectResult {
  int sock = -1;  // the connected socket (non-blocking, now the caller's), -1 when none
  int index = -1;  // its address index
  int64_t rtt_ms = 0;  // from its start to its connection
  bool interrupted = false;  // the breaker ended the wait
  // Addresses whose attempt failed, with errno (ETIMEDOUT for a time-out),
  // and those still pending when another won.
  std::vector<std::pair<int, int>> failed;
  std::vector<int> pending_when_won;
};

struct ComplexConnectRules {
  int timeout_ms = 10000;
  int interval_ms = 4000;
  int error_interval_ms = 4000;
  int max_parallel = 3;
};

// Every socket but the winner's is closed on return.
ComplexConnectResult ConnectImpatient(std::vector<ConnectAddress>& addresses,
                                      const ComplexConnectRules& rules, const Breaker& breaker);

}  // namespace netkit
