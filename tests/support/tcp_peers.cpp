// TCP peers of the connect tests.
#include "tcp_peers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zv_test {

namespace {

// Starts a connect without waiting for it. The result, normally in progress, is ignored, and the
// kernel carries on the handshake.
int ConnectNonBlocking(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

}  // namespace

// The zeroed port asks the system to pick one, and getsockname reads back which. On failure the
// socket is closed before returning -1.
int BindOn127(int type, uint16_t* port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

// Every failure throws, so a returned descriptor is listening.
int ListenOn127(int backlog, uint16_t* port) {
  const int fd = BindOn127(SOCK_STREAM, port);
  if (fd < 0 || ::listen(fd, backlog) != 0) throw std::runtime_error("listen on 127.0.0.1 failed");
  return fd;
}

TcpListener::TcpListener() { fd_ = ListenOn127(16, &port_); }

TcpListener::~TcpListener() { ::close(fd_); }

// A timeout or a poll error returns -1 without calling accept. The caller owns the returned
// descriptor.
int TcpListener::Accept(int wait_ms) {
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, wait_ms) <= 0) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

SilentPort::SilentPort() {
  listen_fd_ = ListenOn127(0, &port_);
  // The first filler takes the queue's only place; the others and every later
  // attempt get no answer.
  for (int i = 0; i < 3; ++i) fillers_.push_back(ConnectNonBlocking(port_));
  // The first filler becomes writable once its handshake has finished and it holds the queue's
  // place. Waiting for this, for up to 5 s, comes before the baseline is taken.
  pollfd p{fillers_[0], POLLOUT, 0};
  ::poll(&p, 1, 5000);
  // Counts the other fillers' unanswered attempts, which PendingAttempts subtracts.
  baseline_ = CountSynSent();
}

// The acceptor sees stop_ within its 20 ms poll, so the join ends promptly.
SilentPort::~SilentPort() {
  stop_ = true;
  if (acceptor_.joinable()) acceptor_.join();
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

// A second call returns early. Calling listen again on the listening socket only enlarges its
// queue.
void SilentPort::Open() {
  if (acceptor_.joinable()) return;
  // A longer queue takes every retried attempt at once, however many come
  // together; the acceptor empties it.
  ::listen(listen_fd_, 64);
  // Accepted connections stay open until the thread stops, and only then are they closed.
  acceptor_ = std::thread([this] {
    std::vector<int> taken;
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) taken.push_back(fd);
    }
    for (int fd : taken) ::close(fd);
  });
}

// For example, a baseline of 2 and 5 SYN_SENT entries towards the port give 3.
int SilentPort::PendingAttempts() const { return CountSynSent() - baseline_; }

int SilentPort::CountSynSent() const { return int(AttemptsPendingTowards(port_).size()); }

bool PortIsFree(int type, uint16_t port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return free;
}

// The port is matched as four uppercase hex digits, as /proc prints it, so 8080 becomes "1F90".
// Only the remote port is compared, and the header line is skipped.
std::vector<std::string> AttemptsPendingTowards(uint16_t port) {
  // Lines: "sl local rem st ...", addresses as hex "IP:PORT"; state 02 is SYN_SENT.
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  std::vector<std::string> pending;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", unsigned(port));
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string sl, local, remote, state;
    fields >> sl >> local >> remote >> state;
    size_t colon = remote.find(':');
    if (state == "02" && colon != std::string::npos && remote.substr(colon + 1) == wanted) {
      pending.push_back(local);
    }
  }
  return pending;
}

// The kernel assigned the port to a listener, which is then closed. Later connects are refused
// unless something else takes the port.
uint16_t RefusedPort() {
  uint16_t port = 0;
  int fd = ListenOn127(1, &port);
  ::close(fd);  // nothing listens on it any more
  return port;
}

// Only the variable's presence matters; an empty value counts too.
bool OwnNetwork() { return std::getenv("ZV_OWN_NETWORK") != nullptr; }

// When the current value cannot be read, nothing is written and ok_ stays false. ok_ reports
// whether the flush of the new value succeeded.
NetSetting::NetSetting(const std::string& name, const std::string& value)
    : path_("/proc/sys/net/" + name) {
  std::ifstream in(path_);
  std::getline(in, previous_);
  if (!in) return;
  std::ofstream out(path_);
  out << value << '\n';
  ok_ = bool(out.flush());
}

// Restores the old value only when setting the new one took.
NetSetting::~NetSetting() {
  if (!ok_) return;
  std::ofstream out(path_);
  out << previous_ << '\n';
}

}  // namespace zv_test
