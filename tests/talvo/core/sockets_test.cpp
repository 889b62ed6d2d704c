// UDP and TCP client sockets against loopback responders.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net_layer/talvo/core/locks.h"
#include "net_layer/talvo/core/sockets.h"
#include "platform/net/timings.h"
#include "tcp_peers.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;

int BoundSocket(int type, int* port) {
  uint16_t bound = 0;
  const int fd = zv_test::BindOn127(type, &bound);
  EXPECT_GE(fd, 0);
  *port = bound;
  return fd;
}

std::string Hosts(std::initializer_list<int> ports) {
  std::string out;
  for (int p : ports) out += (out.empty() ? "" : ";") + std::string("127.0.0.1:") + std::to_string(p);
  return out;
}

// Answers each datagram with reply (none when it is empty), optionally first
// from a stranger socket.
class UdpResponder {
 public:
  explicit UdpResponder(std::string reply, bool stranger_first = false)
      : reply_(std::move(reply)), stranger_first_(stranger_first) {
    fd_ = BoundSocket(SOCK_DGRAM, &port_);
    stranger_ = BoundSocket(SOCK_DGRAM, &stranger_port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~UdpResponder() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
    ::close(stranger_);
  }
  int port() const { return port_; }
  int received() const { return received_; }

 private:
  void Run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[2048];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      ++received_;
      if (reply_.empty()) continue;
      // On loopback the stranger's datagram is queued at the client before
      // the real reply is sent.
      if (stranger_first_) {
        ::sendto(stranger_, "fake", 4, 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      ::sendto(fd_, reply_.data(), reply_.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  std::string reply_;
  bool stranger_first_;
  int fd_ = -1, port_ = 0, stranger_ = -1, stranger_port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> received_{0};
  std::thread thread_;
};

const uint8_t kProbe[] = {1, 2, 3};

TEST(Sockets, AddressListsSkipBadEntriesWithoutLookup) {
  std::vector<SocketAddrItem> items;
  EXPECT_TRUE(GetAddressInfo(0, "127.0.0.1:80;bad host.x:1;127.0.0.1:8x;localhost:80;127.0.0.1:",
                             items));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].AddressText(), "127.0.0.1:80");
  EXPECT_EQ(items[0].socktype, SOCK_DGRAM);
  EXPECT_TRUE(GetAddressInfo(kSockTypeTcp, "127.0.0.1:81", items));
  EXPECT_EQ(items[0].socktype, SOCK_STREAM);
  EXPECT_FALSE(GetAddressInfo(0, "", items));
  EXPECT_FALSE(GetAddressInfo(0, "nohost:1", items));
}

TEST(Sockets, UdpProbeBindsToTheServerThatAnswers) {
  int dead_port = 0;
  int dead = BoundSocket(SOCK_DGRAM, &dead_port);  // never answers
  UdpResponder server("pong");
  ClientUdpSocket sock;
  sock.sethost(Hosts({dead_port, server.port()}).c_str());
  uint8_t reply[64];
  std::atomic<bool> stop{false};
  ASSERT_EQ(sock.connect(kProbe, 3, reply, sizeof reply, &stop, 12000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), "pong");
  EXPECT_TRUE(sock.connected());
  EXPECT_EQ(sock.connect(kProbe, 3, reply, sizeof reply, &stop, 12000), 0);

  ASSERT_EQ(sock.send(kProbe, 3), 3);
  int n = sock.receiveBlock(reply, sizeof reply, &stop);
  EXPECT_EQ(n, 4);

  // A datagram from anyone else is not taken.
  int other_port = 0;
  int other = BoundSocket(SOCK_DGRAM, &other_port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(sock.localPort()));
  ::sendto(other, "evil", 4, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  // It is queued (loopback) before the probe that the server answers: it is
  // read and dropped first, then the answer comes.
  ASSERT_EQ(sock.send(kProbe, 3), 3);
  EXPECT_EQ(sock.receive(reply, sizeof reply, 10000), 0);
  ASSERT_EQ(sock.receive(reply, sizeof reply, 10000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), "pong");
  sock.close();
  EXPECT_EQ(sock.send(kProbe, 3), -1);
  EXPECT_EQ(sock.receive(reply, sizeof reply, 10), -1);
  ::close(other);
  ::close(dead);
}

TEST(Sockets, UdpProbeReplyFromAStrangerDoesNotBind) {
  UdpResponder server("real", /*stranger_first=*/true);
  ClientUdpSocket sock;
  sock.sethost(Hosts({server.port()}).c_str());
  uint8_t reply[64];
  ASSERT_EQ(sock.connect(kProbe, 3, reply, sizeof reply, nullptr, 12000), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), "real");
}

// A bound UDP socket that never answers.
class DeadUdpPort {
 public:
  DeadUdpPort() { fd_ = BoundSocket(SOCK_DGRAM, &port_); }
  ~DeadUdpPort() { ::close(fd_); }
  int port() const { return port_; }
  // True once a probe has come.
  bool WaitForProbe() {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 10000) == 1;
  }
  // Datagrams that reached the port so far (a datagram sent on loopback is
  // queued before the send returns).
  int Count() {
    int n = 0;
    char buffer[64];
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++n;
    return n;
  }

 private:
  int fd_ = -1, port_ = 0;
};

TEST(Sockets, UdpProbeEndsOnStopAndOnNoServer) {
  // A round far longer than the stop takes: only the stop ends the probe soon.
  platform::net::Timings long_round;
  long_round.udp_round_ms = 20000;
  platform::net::ScopedTimings timings(long_round);
  DeadUdpPort dead;
  ClientUdpSocket sock;
  sock.sethost(Hosts({dead.port()}).c_str());
  std::atomic<bool> stop{false};
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    EXPECT_TRUE(dead.WaitForProbe());
    stopped_at = std::chrono::steady_clock::now();
    stop = true;
  });
  uint8_t reply[64];
  EXPECT_EQ(sock.connect(kProbe, 3, reply, sizeof reply, &stop, 12000), -1);
  auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(ended_at - stopped_at, 5s);
  EXPECT_FALSE(sock.connected());
  ClientUdpSocket none;
  none.sethost("");
  EXPECT_EQ(none.connect(kProbe, 3, reply, sizeof reply, nullptr, 12000), -1);
}

TEST(Sockets, UdpProbeRoundsStayWithinTheLimit) {
  // Rounds run while the rounds so far stay below the limit, at most three:
  // a limit just over one round gives two probes, a large one three.
  platform::net::Timings short_round;
  short_round.udp_round_ms = 50;
  platform::net::ScopedTimings timings(short_round);
  for (auto [limit, probes] : {std::pair{51, 2}, std::pair{100000, 3}, std::pair{1, 1}}) {
    DeadUdpPort silent;
    ClientUdpSocket sock;
    sock.sethost(Hosts({silent.port()}).c_str());
    uint8_t reply[64];
    EXPECT_EQ(sock.connect(kProbe, 3, reply, sizeof reply, nullptr, limit), -1);
    EXPECT_EQ(silent.Count(), probes) << limit;
  }
}

// The local range is one port and nobody is there: the probe's socket is
// given that port and the probe comes back to it, as a connection there
// meets itself. Neither is a server, and the port is left free.
TEST(Sockets, ASocketThatMeetsItselfIsNoServer) {
  if (!zv_test::OwnNetwork()) GTEST_SKIP() << "needs a network of its own";
  platform::net::Timings short_round;
  short_round.udp_round_ms = 300;
  platform::net::ScopedTimings timings(short_round);
  constexpr int kPort = 40000;
  zv_test::OnlyLocalPort only(kPort);
  ASSERT_TRUE(only.ok());
  ClientUdpSocket udp;
  udp.sethost(Hosts({kPort}).c_str());
  uint8_t reply[64];
  EXPECT_EQ(udp.connect(kProbe, 3, reply, sizeof reply, nullptr, 1), -1);
  EXPECT_FALSE(udp.connected());
  udp.close();
  EXPECT_TRUE(zv_test::PortIsFree(SOCK_DGRAM, kPort));
  ClientTcpSocket tcp;
  tcp.sethost(Hosts({kPort}).c_str());
  EXPECT_FALSE(tcp.connect(true)) << tcp.peer();
  tcp.close();
  EXPECT_TRUE(zv_test::PortIsFree(SOCK_STREAM, kPort));
}

TEST(Sockets, TcpPrefersTheFirstAddressWithinItsWindow) {
  platform::net::Timings short_grace;
  short_grace.winner_grace_ms = 200;
  platform::net::ScopedTimings timings(short_grace);
  int good1_port = 0, good2_port = 0;
  int good1 = BoundSocket(SOCK_STREAM, &good1_port);
  int good2 = BoundSocket(SOCK_STREAM, &good2_port);
  ::listen(good1, 16);
  ::listen(good2, 16);
  int closed_port = 0;
  int closed = BoundSocket(SOCK_STREAM, &closed_port);  // bound, not listening: refused

  struct Row {
    std::string hosts;
    bool prefer_first;
    int want_port;
  };
  zv_test::SilentPort silent;
  const int pending_port = silent.port();
  std::vector<Row> rows = {
      {Hosts({good1_port, good2_port}), true, good1_port},
      {Hosts({closed_port, good2_port}), true, good2_port},
      {Hosts({pending_port, good2_port}), true, good2_port},   // after the window
      {Hosts({pending_port, good2_port}), false, good2_port},  // at once
  };
  for (const auto& row : rows) {
    ClientTcpSocket sock;
    sock.sethost(row.hosts.c_str());
    ASSERT_TRUE(sock.connect(row.prefer_first)) << row.hosts;
    EXPECT_EQ(sock.peer(), "127.0.0.1:" + std::to_string(row.want_port)) << row.hosts;
  }
  ClientTcpSocket refused;
  refused.sethost(Hosts({closed_port}).c_str());
  EXPECT_FALSE(refused.connect(true));
  for (int fd : {good1, good2, closed}) ::close(fd);
}

TEST(Sockets, TcpReportsAClosedPeer) {
  int port = 0;
  int listener = BoundSocket(SOCK_STREAM, &port);
  ::listen(listener, 4);
  ClientTcpSocket sock;
  sock.sethost(Hosts({port}).c_str());
  ASSERT_TRUE(sock.connect(true));
  int peer = ::accept(listener, nullptr, nullptr);
  ASSERT_EQ(sock.send(reinterpret_cast<const uint8_t*>("abc"), 3), 3);
  char got[8] = {};
  ASSERT_EQ(::recv(peer, got, 3, MSG_WAITALL), 3);
  uint8_t buffer[16];
  EXPECT_EQ(sock.receive(buffer, sizeof buffer, 50), 0);
  ::send(peer, "xy", 2, 0);
  EXPECT_EQ(sock.receive(buffer, sizeof buffer, 1000), 2);
  ::close(peer);
  EXPECT_EQ(sock.receive(buffer, sizeof buffer, 1000), -1);
  EXPECT_FALSE(sock.connected());
  ::close(listener);
}

TEST(Locks, SemaphoreAndLoggingLock) {
  CSemaphore sem(0);
  EXPECT_FALSE(sem.Wait(10));
  sem.Release();
  sem.Release();
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_TRUE(sem.Wait(0));
  EXPECT_FALSE(sem.Wait(0));
  std::thread waker([&sem] {
    std::this_thread::sleep_for(20ms);
    sem.Release();
  });
  EXPECT_TRUE(sem.Wait(10000));
  waker.join();

  platform::Mutex lock;
  { CLogAutoLock outer(lock, "outer %d", 1); }
  std::thread other([&lock] { CLogAutoLock hold(lock, "other"); });  // let go again
  other.join();
}

}  // namespace
}  // namespace talvo
