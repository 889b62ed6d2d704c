// TCP peers on 127.0.0.1 for connect tests: a listener that accepts, one that
// never answers (its accept queue is full, so new attempts hang unanswered
// until their SYN is retried), and a port that refuses; and, in a network
// namespace of the test's own, its settings (a local port range of one port).
//
//   zv_test::TcpListener good;           // connections complete at once
//   zv_test::SilentPort dead;            // connections stay pending
//   uint16_t refused = zv_test::RefusedPort();
//   "127.0.0.1:" + std::to_string(good.port())
//
// SilentPort::Open() starts accepting, so attempts still pending complete at
// their next SYN retry (about a second later). Link zv_test_support.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zv_test {

// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to 127.0.0.1 at a
// port the system picks (stored in *port); -1 when it cannot be made.
int BindOn127(int type, uint16_t* port);

// A socket listening on 127.0.0.1 at a port the system picks (stored in
// *port); throws when it cannot be made.
int ListenOn127(int backlog, uint16_t* port);

// Listens (backlog 16) and never accepts by itself; the queue holds the
// connections. Accept() takes one (or -1 after wait_ms).
class TcpListener {
 public:
  TcpListener();
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  uint16_t port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int Accept(int wait_ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

class SilentPort {
 public:
  SilentPort();
  ~SilentPort();
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;

  uint16_t port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Starts taking every connection off the queue, so pending attempts complete.
  void Open();
  // Connect attempts towards the port that wait for an answer (SYN_SENT in
  // /proc/net/tcp), not counting the ones that fill the queue.
  int PendingAttempts() const;

 private:
  int CountSynSent() const;

  int listen_fd_ = -1;
  std::vector<int> fillers_;
  uint16_t port_ = 0;
  int baseline_ = 0;  // the fillers' own pending attempts
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
};

// A 127.0.0.1 port with nothing listening (connections are refused).
uint16_t RefusedPort();

// True when a socket of the type can be bound to 127.0.0.1 at port (nothing
// holds it, not even a closed connection waiting out its time).
bool PortIsFree(int type, uint16_t port);

// The local addresses ("IP:PORT" in /proc/net/tcp's hex) of the connect
// attempts towards a 127.0.0.1 port that wait for an answer (SYN_SENT).
std::vector<std::string> AttemptsPendingTowards(uint16_t port);

// True in a network namespace of the test's own (scripts/own-network.sh),
// whose settings the test may change.
bool OwnNetwork();

// Sets a setting of the test's own network namespace, as
// /proc/sys/net/<name>, until it ends; ok() tells whether it took.
//   zv_test::NetSetting only("ipv4/ip_local_port_range", "40000 40000");
class NetSetting {
 public:
  NetSetting(const std::string& name, const std::string& value);
  ~NetSetting();
  NetSetting(const NetSetting&) = delete;
  NetSetting& operator=(const NetSetting&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  std::string previous_;
  bool ok_ = false;
};

// The local port range reduced to port alone: with nobody listening there, a
// connection towards it from this host is given that very port and meets
// itself, and so does a datagram.
class OnlyLocalPort : public NetSetting {
 public:
  explicit OnlyLocalPort(uint16_t port)
      : NetSetting("ipv4/ip_local_port_range", std::to_string(port) + " " + std::to_string(port)) {}
};

}  // namespace zv_test
