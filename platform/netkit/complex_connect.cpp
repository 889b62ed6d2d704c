// The long link's staggered parallel connect over non-blocking sockets.
#include "platform/netkit/complex_connect.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace netkit {
namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start, Clock::time_point now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
}

std::string NumericAddress(const sockaddr* addr, socklen_t len) {
  char host[NI_MAXHOST] = {};
  if (getnameinfo(addr, len, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
  return host;
}

struct Attempt {
  int index;
  int sock;
  Clock::time_point start;
};

// A non-blocking socket connecting to the address: its handle, or -1 with
// *error set; *connected when it connected at once.
int StartAttempt(const ConnectAddress& address, bool* connected, int* error) {
  *connected = false;
  int sock = socket(address.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    *error = errno;
    return -1;
  }
  int rc;
  do {
    rc = connect(sock, reinterpret_cast<const sockaddr*>(&address.addr), address.addrlen);
  } while (rc < 0 && errno == EINTR);
  if (rc == 0) {
    *connected = true;
    return sock;
  }
  if (errno == EINPROGRESS) return sock;
  *error = errno;
  close(sock);
  return -1;
}

}  // namespace

std::vector<ConnectAddress> ResolveAddresses(
    const std::vector<std::pair<std::string, uint16_t>>& items) {
  std::vector<ConnectAddress> out;
  for (const auto& [host, port] : items) {
    if (host.empty()) continue;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answer = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &answer) != 0) continue;
    for (addrinfo* a = answer; a != nullptr; a = a->ai_next) {
      if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      ConnectAddress item;
      item.host = host;
      item.port = port;
      std::memcpy(&item.addr, a->ai_addr, a->ai_addrlen);
      item.addrlen = a->ai_addrlen;
      item.ip = NumericAddress(a->ai_addr, a->ai_addrlen);
      out.push_back(std::move(item));
    }
    freeaddrinfo(answer);
  }
  return out;
}

ComplexConnectResult ConnectImpatient(const std::vector<ConnectAddress>& addresses,
                                      const ComplexConnectRules& rules, const Breaker& breaker) {
  ComplexConnectResult result;
  std::vector<Attempt> pending;
  size_t next = 0;
  Clock::time_point last_start{};
  Clock::time_point last_failure{};
  bool failed_since_start = false;
  const int max_parallel = std::max(1, rules.max_parallel);

  auto fail = [&](const Attempt& a, int error, Clock::time_point now) {
    close(a.sock);
    result.failed.emplace_back(a.index, error);
    last_failure = now;
    failed_since_start = true;
  };
  auto win = [&](const Attempt a, Clock::time_point now) {
    result.sock = a.sock;
    result.index = a.index;
    result.rtt_ms = MsSince(a.start, now);
    for (const Attempt& other : pending) {
      if (other.sock == a.sock) continue;
      close(other.sock);
      result.pending_when_won.push_back(other.index);
    }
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
      const int sock = StartAttempt(addresses[index], &connected, &error);
      last_start = now;
      failed_since_start = false;
      if (sock < 0) {
        result.failed.emplace_back(index, error);
        last_failure = now;
        failed_since_start = true;
        continue;
      }
      pending.push_back({index, sock, now});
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
    for (const Attempt& a : pending) fds.push_back({a.sock, POLLOUT, 0});
    const int rc = poll(fds.data(), fds.size(), static_cast<int>(wait));
    now = Clock::now();
    if (rc < 0 && errno != EINTR) {
      for (const Attempt& a : pending) fail(a, errno, now);
      pending.clear();
      return result;
    }
    if (fds[0].revents != 0) {
      result.interrupted = true;
      for (const Attempt& a : pending) close(a.sock);
      pending.clear();
      return result;
    }
    // Decide every attempt that became ready; the earliest address that
    // connected wins.
    std::vector<Attempt> still;
    int winner = -1;
    for (size_t i = 0; i < pending.size(); ++i) {
      const Attempt& a = pending[i];
      if (fds[i + 1].revents == 0) {
        still.push_back(a);
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      if (getsockopt(a.sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error != 0) {
        fail(a, error, now);
      } else if (winner < 0) {
        winner = static_cast<int>(still.size());
        still.push_back(a);
      } else {
        still.push_back(a);
      }
    }
    pending = std::move(still);
    if (winner >= 0) {
      win(pending[static_cast<size_t>(winner)], now);
      return result;
    }
  }
}

}  // namespace netkit
