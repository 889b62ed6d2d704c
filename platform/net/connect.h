// The parallel TCP connect of the client libraries: a non-blocking connect to
// every candidate address at once, decided by poll and SO_ERROR.
//
// Rules: a candidate that met itself (IsOwnAddress) counts as refused. The
// first candidate to connect wins. When it is the first address of
// the list it is used at once; otherwise the wait goes on until the first
// address fails or Timings::winner_grace_ms have passed since the winner
// connected (with first_replaces_winner, a first address that connects
// meanwhile is used instead). Without prefer_first the winner is used at once.
// A candidate that connects the moment it is opened is used without waiting.
// The wait ends in any case after limit_ms, on the clock, or at the pass after
// the cancel byte was set; a winner found by then is still used. Each pass
// waits at most Timings::poll_step_ms and watches at most 64 sockets.
//
// The layer logs nothing: what a library would log arrives at its hook.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/net/address.h"

namespace platform::net {

struct ConnectRules {
  int limit_ms = 0;  // < 0: no waiting at all, only connections made at once
  bool prefer_first = true;
  bool first_replaces_winner = false;
  const std::atomic<uint8_t>* cancel = nullptr;  // may be null
};

enum class ConnectEvent {
  kSetBlockingFailed,  // switching a socket's mode failed (blocking tells which)
  kPollFailed,         // the readiness wait failed; the connect ends
};

struct ConnectLog {
  ConnectEvent event;
  int sock;
  int error;  // errno
  bool blocking;
};

using ConnectLogHook = std::function<void(const ConnectLog&)>;

// Returns the chosen candidate moved out of the list, its socket in blocking
// mode with a receive buffer of kTcpReceiveBufferBytes; an item whose sock is
// -1 when none connected. Every other candidate's socket is closed on return.
SocketAddrItem ConnectFirstReachable(std::vector<SocketAddrItem>& candidates,
                                     const ConnectRules& rules, const ConnectLogHook& log);

}  // namespace platform::net
