// The network layer's parallel connect and socket calls against peers on
// 127.0.0.1: listeners that accept, a port that refuses and one that never
// answers, with the timings shortened or lengthened through their hook.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/address.h"
#include "platform/net/connect.h"
#include "platform/net/socket_io.h"
#include "platform/net/timings.h"
#include "support/wait_until.h"
#include "tcp_peers.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<SocketAddrItem> Candidates(const std::vector<uint16_t>& ports) {
  std::vector<SocketAddrItem> out;
  for (uint16_t port : ports) {
    EXPECT_EQ(ResolveInto("127.0.0.1", std::to_string(port).c_str(), SOCK_STREAM, out), 0);
  }
  return out;
}

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// True while the thread sleeps in poll watching one socket: a connect whose
// other candidates are decided. The system call and its arguments are read
// from /proc (its number, the sockets' address, their count, ...).
bool WaitsInPollOnOneSocket(int tid) {
  if (tid == 0) return false;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  std::string sockets, count;
  if (!(in >> number >> sockets >> count)) return false;  // "running"
  bool polling = number == SYS_ppoll;
#ifdef SYS_poll
  polling = polling || number == SYS_poll;
#endif
  return polling && std::stoul(count, nullptr, 16) == 1;
}

Timings Fast(int grace_ms) {
  Timings t;
  t.poll_step_ms = 20;
  t.winner_grace_ms = grace_ms;
  return t;
}

TEST(NetConnect, ChoosesByTheRules) {
  zv_test::TcpListener good1, good2;
  zv_test::SilentPort silent;
  const uint16_t refused = zv_test::RefusedPort();
  constexpr int kLong = 60000;  // a wait that must not be what ends the connect
  struct Row {
    const char* name;
    std::vector<uint16_t> ports;
    bool prefer_first;
    int limit_ms;
    int grace_ms;
    int want;  // port, 0 for none
    int min_ms;
  };
  const Row rows[] = {
      {"both accept: the first at once", {good1.port(), good2.port()}, true, kLong, kLong,
       good1.port(), 0},
      {"refused first: the second once the refusal is seen", {refused, good2.port()}, true, kLong,
       kLong, good2.port(), 0},
      {"silent first: the second after the grace", {silent.port(), good2.port()}, true, kLong, 300,
       good2.port(), 300},
      {"silent first, no preference: the second at once", {silent.port(), good2.port()}, false,
       kLong, kLong, good2.port(), 0},
      {"nothing answers: none after the limit", {silent.port()}, true, 300, kLong, 0, 300},
      {"all refused: none at once", {refused, refused}, true, kLong, kLong, 0, 0},
  };
  for (const Row& row : rows) {
    ScopedTimings timings(Fast(row.grace_ms));
    std::vector<SocketAddrItem> candidates = Candidates(row.ports);
    ConnectRules rules;
    rules.limit_ms = row.limit_ms;
    rules.prefer_first = row.prefer_first;
    const auto start = Clock::now();
    SocketAddrItem chosen = ConnectFirstReachable(candidates, rules, nullptr);
    const int64_t took = MsSince(start);
    EXPECT_GE(took, row.min_ms) << row.name;
    EXPECT_LT(took, 10000) << row.name;
    if (row.want == 0) {
      EXPECT_EQ(chosen.sock, -1) << row.name;
    } else {
      ASSERT_NE(chosen.sock, -1) << row.name;
      EXPECT_EQ(chosen.AddressText(), "127.0.0.1:" + std::to_string(row.want)) << row.name;
    }
    for (const auto& c : candidates) EXPECT_EQ(c.sock, -1) << row.name;
  }
}

// The local range is one port and nobody listens there: the connection is
// given that port and meets itself. That is no server, and the port is left
// free for one.
TEST(NetConnect, AConnectionThatMeetsItselfIsRefused) {
  if (!zv_test::OwnNetwork()) GTEST_SKIP() << "needs a network of its own";
  constexpr uint16_t kPort = 40000;
  zv_test::OnlyLocalPort only(kPort);
  ASSERT_TRUE(only.ok());
  std::vector<SocketAddrItem> candidates = Candidates({kPort});
  ConnectRules rules;
  rules.limit_ms = 5000;
  SocketAddrItem chosen = ConnectFirstReachable(candidates, rules, nullptr);
  EXPECT_EQ(chosen.sock, -1) << "connected to " << chosen.AddressText();
  chosen.Close();
  EXPECT_TRUE(zv_test::PortIsFree(SOCK_STREAM, kPort));
}

TEST(NetConnect, TheChosenSocketIsBlockingAndTheOtherIsClosed) {
  zv_test::TcpListener first, second;
  std::vector<SocketAddrItem> candidates = Candidates({first.port(), second.port()});
  ConnectRules rules;
  rules.limit_ms = 5000;
  SocketAddrItem chosen = ConnectFirstReachable(candidates, rules, nullptr);
  ASSERT_NE(chosen.sock, -1);
  EXPECT_EQ(::fcntl(chosen.sock, F_GETFL, 0) & O_NONBLOCK, 0);
  int peer = first.Accept(5000);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(SendOnce(chosen.sock, "ping", 4), 4);
  char got[8] = {};
  EXPECT_EQ(::recv(peer, got, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(got), "ping");
  // The second address's connection was made and then closed by the connect.
  int loser = second.Accept(5000);
  if (loser >= 0) {
    char byte;
    EXPECT_EQ(::recv(loser, &byte, 1, 0), 0);
    ::close(loser);
  }
  ::close(peer);
}

TEST(NetConnect, TheCancelByteEndsTheWait) {
  ScopedTimings timings(Fast(60000));
  zv_test::SilentPort silent;
  std::vector<SocketAddrItem> candidates = Candidates({silent.port()});
  std::atomic<uint8_t> cancel{0};
  ConnectRules rules;
  rules.limit_ms = 60000;
  rules.cancel = &cancel;
  std::thread canceller([&] {
    EXPECT_TRUE(test_support::WaitUntil([&] { return silent.PendingAttempts() >= 1; }));
    cancel = 1;
  });
  const auto start = Clock::now();
  SocketAddrItem chosen = ConnectFirstReachable(candidates, rules, nullptr);
  canceller.join();
  EXPECT_EQ(chosen.sock, -1);
  EXPECT_LT(MsSince(start), 10000);
}

TEST(NetConnect, AFirstAddressThatConnectsDuringTheGrace) {
  // The first address answers at a SYN retry (1, 3 or 7 s in), inside a grace
  // of ten seconds: one rule takes it over the winner, the other keeps the
  // winner. It opens only once both connects wait on it alone, so that each
  // has taken the second address as its winner however late its thread ran.
  ScopedTimings timings(Fast(10000));
  zv_test::SilentPort first;
  zv_test::TcpListener second;
  struct Run {
    bool replaces;
    std::string got;
    std::atomic<int> tid{0};
  };
  Run runs[] = {{true, "", {}}, {false, "", {}}};
  std::vector<std::thread> threads;
  for (Run& run : runs) {
    threads.emplace_back([&run, &first, &second] {
      run.tid = int(::gettid());
      std::vector<SocketAddrItem> candidates = Candidates({first.port(), second.port()});
      ConnectRules rules;
      rules.limit_ms = 60000;
      rules.first_replaces_winner = run.replaces;
      run.got = ConnectFirstReachable(candidates, rules, nullptr).AddressText();
    });
  }
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return WaitsInPollOnOneSocket(runs[0].tid) && WaitsInPollOnOneSocket(runs[1].tid);
  }));
  first.Open();
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs[0].got, first.Address());
  EXPECT_EQ(runs[1].got, second.Address());
}

TEST(NetAddress, ResolvesComparesAndMoves) {
  std::vector<SocketAddrItem> out;
  ASSERT_EQ(ResolveInto("127.0.0.1", "80", SOCK_STREAM, out), 0);
  ASSERT_EQ(ResolveInto("::1", "81", SOCK_DGRAM, out), 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].AddressText(), "127.0.0.1:80");
  EXPECT_EQ(out[0].socktype, SOCK_STREAM);
  EXPECT_EQ(out[1].AddressText(), "::1:81");
  EXPECT_EQ(out[1].socktype, SOCK_DGRAM);
  EXPECT_NE(ResolveInto("127.0.0.1", "no-such-service", SOCK_STREAM, out), 0);
  EXPECT_EQ(out.size(), 2u);

  std::vector<SocketAddrItem> again;
  ResolveInto("127.0.0.1", "80", SOCK_STREAM, again);
  ResolveInto("127.0.0.1", "82", SOCK_STREAM, again);
  EXPECT_TRUE(SameAddress(out[0].addr, again[0].addr));
  EXPECT_FALSE(SameAddress(out[0].addr, again[1].addr));
  EXPECT_FALSE(SameAddress(out[0].addr, out[1].addr));

  SocketAddrItem owner;
  owner.sock = ::socket(AF_INET, SOCK_STREAM, 0);
  SocketAddrItem taken = std::move(owner);
  EXPECT_EQ(owner.sock, -1);
  EXPECT_NE(taken.sock, -1);
}

TEST(NetSocketIo, WaitsSendsToAClosedPeerWithoutASignalAndTimesOut) {
  zv_test::TcpListener listener;
  std::vector<SocketAddrItem> candidates = Candidates({listener.port()});
  ConnectRules rules;
  rules.limit_ms = 5000;
  SocketAddrItem conn = ConnectFirstReachable(candidates, rules, nullptr);
  ASSERT_NE(conn.sock, -1);
  int peer = listener.Accept(5000);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(WaitReadable(conn.sock, 10), 0);
  ::send(peer, "x", 1, 0);
  EXPECT_EQ(WaitReadable(conn.sock, 5000), 1);
  char byte;
  EXPECT_EQ(ReceiveOnce(conn.sock, &byte, 1), 1);

  // A receive time-out ends a blocking receive as a failure.
  ASSERT_TRUE(SetReceiveTimeout(conn.sock, 50));
  EXPECT_EQ(ReceiveOnce(conn.sock, &byte, 1), -1);
  EXPECT_TRUE(IsRetryable(errno));

  ::close(peer);
  EXPECT_EQ(ReceiveOnce(conn.sock, &byte, 1), 0);
  // Sending on into the closed connection fails with EPIPE, never SIGPIPE.
  ssize_t n = 0;
  for (int i = 0; i < 100 && n >= 0; ++i) n = SendOnce(conn.sock, "data", 4);
  EXPECT_EQ(n, -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_FALSE(SetBlocking(-1, true));
}

TEST(NetTimings, ScopedTimingsRestore) {
  const Timings before = CurrentTimings();
  EXPECT_EQ(before.poll_step_ms, 100);
  EXPECT_EQ(before.winner_grace_ms, 800);
  {
    ScopedTimings outer(Fast(5));
    EXPECT_EQ(CurrentTimings().winner_grace_ms, 5);
    {
      ScopedTimings inner(Fast(7));
      EXPECT_EQ(CurrentTimings().winner_grace_ms, 7);
    }
    EXPECT_EQ(CurrentTimings().winner_grace_ms, 5);
  }
  EXPECT_EQ(CurrentTimings().winner_grace_ms, 800);
}

}  // namespace
}  // namespace platform::net
