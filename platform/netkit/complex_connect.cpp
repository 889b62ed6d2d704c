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
    if (platform::net::RefuseIfMeetsItself(item)) {
      *error = ECONNREFUSED;
      return false;
    }
    *connected = true;
    return true;
  }
  if (errno == EINPROGRESS) return true;
  *error = errno;
  item.Close();
  return false;
}

// One ConnectImpatient call as a state machine: each step returns true
// when the connect is over (won, failed, interrupted) and otherwise sets
// the next one. A pass starts what is due, drops what timed out, waits,
// and decides what the wait made ready.
class ImpatientConnect {
 public:
  ImpatientConnect(std::vector<ConnectAddress>& addresses, const ComplexConnectRules& rules,
                   const Breaker& breaker)
      : addresses_(addresses),
        rules_(rules),
        breaker_(breaker),
        max_parallel_(std::max(1, rules.max_parallel)) {}

  ComplexConnectResult Run() {
    bool done = false;
    while (!done) {
      switch (next_) {
        case Step::kStartDue:
          done = DoStartDue();
          break;
        case Step::kExpire:
          done = DoExpire();
          break;
        case Step::kWait:
          done = DoWait();
          break;
        case Step::kDecide:
          done = DoDecide();
          break;
      }
    }
    return std::move(result_);
  }

 private:
  enum class Step { kStartDue, kExpire, kWait, kDecide };

  platform::net::SocketAddrItem& ItemOf(int index) {
    return addresses_[static_cast<size_t>(index)].item;
  }
  bool MoreToStart() const {
    return next_address_ < addresses_.size() && static_cast<int>(pending_.size()) < max_parallel_;
  }

  // Starts the attempts that are due (the first at once, the next after the
  // interval or the error interval, or at once when nothing is pending).
  bool DoStartDue() {
    next_ = Step::kExpire;
    while (MoreToStart()) {
      const bool due = next_address_ == 0 || pending_.empty() ||
                       MsSince(last_start_, now_) >= rules_.interval_ms ||
                       (failed_since_start_ &&
                        MsSince(last_failure_, now_) >= rules_.error_interval_ms);
      if (!due) break;
      bool connected = false;
      int error = 0;
      const int index = static_cast<int>(next_address_++);
      last_start_ = now_;
      failed_since_start_ = false;
      if (!StartAttempt(ItemOf(index), &connected, &error)) {
        result_.failed.emplace_back(index, error);
        last_failure_ = now_;
        failed_since_start_ = true;
        continue;
      }
      pending_.push_back({index, now_});
      if (connected) {
        Win(pending_.back());
        return true;
      }
    }
    return false;
  }

  // Fails the attempts past their time-out; with none left, the next address
  // starts at once, or the connect has failed.
  bool DoExpire() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (MsSince(it->start, now_) >= rules_.timeout_ms) {
        Fail(*it, ETIMEDOUT);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    if (pending_.empty()) {
      if (next_address_ >= addresses_.size()) return true;
      next_ = Step::kStartDue;
      now_ = Clock::now();
      return false;
    }
    next_ = Step::kWait;
    return false;
  }

  // Waits for the first of: an attempt decided, a time-out, the next start,
  // the breaker.
  bool DoWait() {
    int64_t wait = rules_.timeout_ms;
    for (const Attempt& a : pending_)
      wait = std::min(wait, rules_.timeout_ms - MsSince(a.start, now_));
    if (MoreToStart()) {
      wait = std::min(wait, rules_.interval_ms - MsSince(last_start_, now_));
      if (failed_since_start_)
        wait = std::min(wait, rules_.error_interval_ms - MsSince(last_failure_, now_));
    }
    if (wait < 0) wait = 0;
    fds_.clear();
    fds_.push_back({breaker_.fd(), POLLIN, 0});
    for (const Attempt& a : pending_) fds_.push_back({ItemOf(a.index).sock, POLLOUT, 0});
    ready_ = poll(fds_.data(), fds_.size(), static_cast<int>(wait));
    const int wait_error = errno;
    now_ = Clock::now();
    if (ready_ < 0 && wait_error != EINTR) {
      for (const Attempt& a : pending_) Fail(a, wait_error);
      pending_.clear();
      return true;
    }
    if (ready_ > 0 && fds_[0].revents != 0) {
      result_.interrupted = true;
      for (const Attempt& a : pending_) ItemOf(a.index).Close();
      pending_.clear();
      return true;
    }
    next_ = Step::kDecide;
    return false;
  }

  // Decides every attempt that became ready; the earliest address that
  // connected wins.
  bool DoDecide() {
    std::vector<Attempt> still;
    int winner = -1;
    for (size_t i = 0; i < pending_.size(); ++i) {
      const Attempt& a = pending_[i];
      if (ready_ <= 0 || fds_[i + 1].revents == 0) {
        still.push_back(a);
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      if (getsockopt(ItemOf(a.index).sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      if (error == 0 && platform::net::RefuseIfMeetsItself(ItemOf(a.index))) error = ECONNREFUSED;
      if (error != 0) {
        Fail(a, error);
        continue;
      }
      if (winner < 0) winner = static_cast<int>(still.size());
      still.push_back(a);
    }
    pending_ = std::move(still);
    if (winner >= 0) {
      Win(pending_[static_cast<size_t>(winner)]);
      return true;
    }
    next_ = Step::kStartDue;
    now_ = Clock::now();
    return false;
  }

  void Fail(const Attempt& a, int error) {
    ItemOf(a.index).Close();
    result_.failed.emplace_back(a.index, error);
    last_failure_ = now_;
    failed_since_start_ = true;
  }

  void Win(const Attempt a) {
    platform::net::SocketAddrItem& item = ItemOf(a.index);
    result_.sock = item.sock;
    item.sock = -1;  // the caller's now
    result_.index = a.index;
    result_.rtt_ms = MsSince(a.start, now_);
    for (const Attempt& other : pending_) {
      if (other.index == a.index) continue;
      ItemOf(other.index).Close();
      result_.pending_when_won.push_back(other.index);
    }
    pending_.clear();
  }

  std::vector<ConnectAddress>& addresses_;
  const ComplexConnectRules& rules_;
  const Breaker& breaker_;
  const int max_parallel_;

  Step next_ = Step::kStartDue;
  ComplexConnectResult result_;
  std::vector<Attempt> pending_;
  size_t next_address_ = 0;
  Clock::time_point now_ = Clock::now();
  Clock::time_point last_start_{};
  Clock::time_point last_failure_{};
  bool failed_since_start_ = false;
  // The last wait: the breaker first, then one per pending attempt.
  std::vector<pollfd> fds_;
  int ready_ = 0;
};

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
  return ImpatientConnect(addresses, rules, breaker).Run();
}

}  // namespace netkit
