// The parallel connect.
#include "platform/net/connect.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/net/socket_io.h"
#include "platform/net/timings.h"

namespace platform::net {

namespace {

// Caps one pass's pollfd array. Undecided candidates past the first 64 in list order wait for a
// later pass, once earlier ones are decided.
constexpr size_t kMaxWatched = 64;

// An empty hook is skipped, so passing no hook turns logging off.
void Report(const ConnectLogHook& log, ConnectEvent event, int sock, int error, bool blocking) {
  if (log) log(ConnectLog{event, sock, error, blocking});
}

// Opens every candidate's socket and starts its connection. Returns the index
// of a candidate that connected at once, else -1.
int OpenAll(std::vector<SocketAddrItem>& candidates, const ConnectLogHook& log) {
  for (size_t i = 0; i < candidates.size(); ++i) {
    SocketAddrItem& c = candidates[i];
    c.sock = ::socket(c.family, c.socktype | SOCK_CLOEXEC, c.protocol);
    // A socket that can't be opened is marked failed with sock left at -1, so Poll never watches
    // it.
    if (c.sock == -1) {
      c.state = SocketAddrItem::kFailed;
      continue;
    }
    // Non-blocking, so connect returns EINPROGRESS instead of waiting for the handshake.
    if (!SetBlocking(c.sock, false)) {
      Report(log, ConnectEvent::kSetBlockingFailed, c.sock, errno, false);
      c.state = SocketAddrItem::kFailed;
      c.Close();
      continue;
    }
    // A connect that completes at once returns right away. Later candidates are then never opened,
    // and Poll is skipped.
    if (::connect(c.sock, reinterpret_cast<const sockaddr*>(&c.addr), c.addrlen) == 0) {
      // A true result moves on to the next candidate without marking this one connected here.
      if (RefuseIfMeetsItself(c)) continue;
      c.state = SocketAddrItem::kConnected;
      return int(i);
    }
    // EINPROGRESS and EINTR leave the candidate undecided with its socket open, for Poll to watch.
    if (errno != EINPROGRESS && errno != EINTR) {
      // Refused or unreachable at once: decided here, as a closed socket
      // would poll ready with no error left to read.
      c.state = SocketAddrItem::kFailed;
      c.Close();
    }
  }
  return -1;
}

// Polls the undecided candidates until the rules choose one; -1 for none.
int Poll(std::vector<SocketAddrItem>& candidates, const ConnectRules& rules,
         const ConnectLogHook& log) {
  // Read once, so timings swapped by ScopedTimings mid-call do not change this connect.
  const Timings timings = CurrentTimings();
  const auto start = std::chrono::steady_clock::now();
  // Counts from Poll's start, not from OpenAll, and limit_ms and the grace are measured on it.
  auto elapsed_ms = [start] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - start)
        .count();
  };
  int chosen = -1;
  int64_t chosen_at = 0;
  SocketAddrItem& first = candidates.front();
  std::vector<pollfd> fds;
  std::vector<size_t> watched;
  for (;;) {
    // Checked only at the top of a pass, so a cancel takes effect up to one poll_step_ms later.
    if (rules.cancel != nullptr && rules.cancel->load() != 0) break;
    fds.clear();
    watched.clear();
    for (size_t i = 0; i < candidates.size() && fds.size() < kMaxWatched; ++i) {
      if (candidates[i].sock == -1 || candidates[i].state != SocketAddrItem::kUndecided) continue;
      fds.push_back(pollfd{candidates[i].sock, POLLOUT, 0});
      watched.push_back(i);
    }
    int ready = 0;
    if (fds.empty()) {
      // With nothing undecided and no winner, no candidate can still connect.
      if (chosen < 0) break;
      // Only decided candidates are left: wait out the winner's grace.
      std::this_thread::sleep_for(std::chrono::milliseconds(timings.poll_step_ms));
    } else {
      ready = ::poll(fds.data(), fds.size(), timings.poll_step_ms);
      // EINTR counts as an empty pass. Any other failure ends the wait but keeps a winner already
      // chosen.
      if (ready < 0) {
        if (errno != EINTR) {
          Report(log, ConnectEvent::kPollFailed, -1, errno, false);
          break;
        }
        ready = 0;
      }
    }
    // After a sleep or a timed-out poll, ready is 0 and nothing is examined.
    for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if ((fds[k].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
      SocketAddrItem& c = candidates[watched[k]];
      int error = 0;
      socklen_t len = sizeof error;
      // SO_ERROR holds the outcome of the non-blocking connect. If reading it fails, that errno
      // stands in.
      if (::getsockopt(c.sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      // POLLHUP or POLLERR without POLLOUT also counts as failure. Closing drops it from later
      // passes.
      if (error != 0 || (fds[k].revents & POLLOUT) == 0) {
        c.state = SocketAddrItem::kFailed;
        c.Close();
        continue;
      }
      if (RefuseIfMeetsItself(c)) continue;
      c.state = SocketAddrItem::kConnected;
      // Only the first connection sets chosen. Within one pass the lowest index wins, since
      // watched is in list order.
      if (chosen < 0) {
        chosen = int(watched[k]);
        chosen_at = elapsed_ms();
      }
    }
    const int64_t now = elapsed_ms();
    if (chosen >= 0) {
      if (chosen == 0 || first.state == SocketAddrItem::kFailed || !rules.prefer_first) break;
      if (rules.first_replaces_winner && first.state == SocketAddrItem::kConnected) {
        chosen = 0;
        break;
      }
      // Example: winner at 150 ms with an 800 ms grace ends on the first pass where now is at
      // least 950.
      if (now - chosen_at >= timings.winner_grace_ms) break;
    }
    // Strictly greater, so with limit_ms 0 the loop runs until at least 1 ms has passed.
    if (now > rules.limit_ms) break;
  }
  return chosen;
}

}  // namespace

SocketAddrItem ConnectFirstReachable(std::vector<SocketAddrItem>& candidates,
                                     const ConnectRules& rules, const ConnectLogHook& log) {
  SocketAddrItem result;
  if (candidates.empty()) return result;
  int chosen = OpenAll(candidates, log);
  // A negative limit_ms skips polling, so only an immediate connect can win.
  if (chosen < 0 && rules.limit_ms >= 0) chosen = Poll(candidates, rules, log);
  if (chosen >= 0) {
    result = std::move(candidates[size_t(chosen)]);
    SetReceiveBuffer(result.sock, kTcpReceiveBufferBytes);
    if (!SetBlocking(result.sock, true)) {
      Report(log, ConnectEvent::kSetBlockingFailed, result.sock, errno, true);
    }
  }
  // Closes every remaining candidate's socket, including ones that connected but lost.
  for (auto& c : candidates) c.Close();
  return result;
}

}  // namespace platform::net
