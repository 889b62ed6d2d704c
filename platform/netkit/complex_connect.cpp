// The long link's staggered parallel connect over non-blocking sockets.
#include "platform/netkit/complex_connect.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace netkit {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

std::string NumericAddress(const platform::net::SocketAddrItem& item) {
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&item.addr), item.addrlen, host, sizeof host,
                  nullptr, 0, NI_NUMERICHOST) != 0)
    return "?";
  return host;
}

struct Attempt {
  int index;
  Clock::time_point start;
};

// Opens the address's socket and starts connecting: false with *error when
// it failed at once; *connected when it connected at once.
bool StartAttempt(platform::net::SocketAddrItem& item, bool* connected, int* error) {
  *connected = false;
  item.sock = socket(item.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (item.sock < 0) {
    *error = errno;
    return false;
  }
  int rc;
  do {
    rc = connect(item.sock, reinterpret_cast<const sockaddr*>(&item.addr), item.addrlen);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    *connected = true;
    return true;
  }
  if (errno == EINPROGRESS) return true;
  *error = errno;
  item.Close();
  return false;
}

}  // namespace

std::vector<ConnectAddress> ResolveAddresses(
    const std::vector<std::pair<std::string, uint16_t>>& items) {
  std::vector<ConnectAddress> out;
  for (const auto& [host, port] : items) {
    if (host.empty()) continue;
    std::vector<platform::net::SocketAddrItem> answers;
    const std::string service = std::to_string(port);
    if (platform::net::ResolveInto(host.c_str(), service.c_str(), SOCK_STREAM, answers) != 0)
      continue;
    for (auto& answer : answers) {
      ConnectAddress address;
      address.host = host;
      address.port = port;
      address.ip = NumericAddress(answer);
      address.item = std::move(answer);
      out.push_back(std::move(address));
    }
  }
  return out;
}

ComplexConnectResult ConnectImpatient(std::vector<ConnectAddress>& addresses,
                                      const ComplexConnectRules& rules, const Breaker& breaker) {
  ComplexConnectResult result;
  std::vector<Attempt> pending;
  size_t next = 0;
  Clock::time_point last_start{};
  Clock::time_point last_failure{};
  bool failed_since_start = false;
  const int max_parallel = std::max(1, rules.max_parallel);
  auto sock_of = [&](const Attempt& a) { return addresses[static_cast<size_t>(a.index)].item.sock; };

  auto fail = [&](const Attempt& a, int error, Clock::time_point now) {
    addresses[static_cast<size_t>(a.index)].item.Close();
    result.failed.emplace_back(a.index, error);
    last_failure = now;
    failed_since_start = true;
  };
  auto win = [&](const Attempt a, Clock::time_point now) {
    platform::net::SocketAddrItem& item = addresses[static_cast<size_t>(a.index)].item;
    result.sock = item.sock;
    item.sock = -1;  // the caller's now
    result.index = a.index;
    result.rtt_ms = MsSince(a.start, now);
    for (const Attempt& other : pending) {
      if (other.index == a.index) continue;
      addresses[static_cast<size_t>(other.index)].item.Close();
      result.pending_when_won.push_back(other.index);
    }
    pending.clear();
  };
  auto close_all = [&] {
    for (const Attempt& a : pending) addresses[static_cast<size_t>(a.index)].item.Close();
    pending.clear();
  };

  for (;;) {
    auto now = Clock::now();
    // Start what is due.
    while (next < addresses.size() && static_cast<int>(pending.size()) < max_parallel) {
      const bool due = next == 0 || pending.empty() ||
                       MsSince(last_start, now) >= rules.interval_ms ||
                       (failed_since_start && MsSince(last_failure, now) >= rules.error_interval_ms);
      if (!due) break;
      bool connected = false;
      int error = 0;
      const int index = static_cast<int>(next++);
      last_start = now;
      failed_since_start = false;
      if (!StartAttempt(addresses[static_cast<size_t>(index)].item, &connected, &error)) {
        result.failed.emplace_back(index, error);
        last_failure = now;
        failed_since_start = true;
        continue;
      }
      pending.push_back({index, now});
      if (connected) {
        win(pending.back(), now);
        return result;
      }
    }
    // Attempts past their time-out.
    for (auto it = pending.begin(); it != pending.end();) {
      if (MsSince(it->start, now) >= rules.timeout_ms) {
        fail(*it, ETIMEDOUT, now);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    if (pending.empty()) {
      if (next >= addresses.size()) return result;
      continue;  // the next address starts at once
    }

    // Wait for the first of: an attempt decided, a time-out, the next start.
    int64_t wait = rules.timeout_ms;
    for (const Attempt& a : pending) wait = std::min(wait, rules.timeout_ms - MsSince(a.start, now));
    if (next < addresses.size() && static_cast<int>(pending.size()) < max_parallel) {
      wait = std::min(wait, rules.interval_ms - MsSince(last_start, now));
      if (failed_since_start)
        wait = std::min(wait, rules.error_interval_ms - MsSince(last_failure, now));
    }
    if (wait < 0) wait = 0;
    std::vector<pollfd> fds;
    fds.push_back({breaker.fd(), POLLIN, 0});
    for (const Attempt& a : pending) fds.push_back({sock_of(a), POLLOUT, 0});
    const int rc = poll(fds.data(), fds.size(), static_cast<int>(wait));
    now = Clock::now();
    if (rc < 0 && errno != EINTR) {
      const int error = errno;
      for (const Attempt& a : pending) fail(a, error, now);
      pending.clear();
      return result;
    }
    if (rc > 0 && fds[0].revents != 0) {
      result.interrupted = true;
      close_all();
      return result;
    }
    // Decide every attempt that became ready; the earliest address that
    // connected wins.
    std::vector<Attempt> still;
    int winner = -1;
    for (size_t i = 0; i < pending.size(); ++i) {
      const Attempt& a = pending[i];
      if (rc <= 0 || fds[i + 1].revents == 0) {
        still.push_back(a);
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      if (getsockopt(sock_of(a), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error != 0) {
        fail(a, error, now);
        continue;
      }
      if (winner < 0) winner = static_cast<int>(still.size());
      still.push_back(a);
    }
    pending = std::move(still);
    if (winner >= 0) {
      win(pending[static_cast<size_t>(winner)], now);
      return result;
    }
  }
}

}  // namespace netkit
