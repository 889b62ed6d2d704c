// talvo sessions over loopback: command round trips through
// NConnAddTaskStrData and the event callback against a bare UDP echo of the
// same datagrams with the same cipher, and the memory, threads and wake-ups
// of 100 idle logged-in sessions. The host loads libtalvo.so as a desktop
// client does; the peer is the tests' login and gate server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "http_fault_server.h"
#include "nginx_server.h"
#include "talvo/talvo_host.h"
#include "talvo/udp_gate_server.h"

namespace {

using namespace talvo_test;

constexpr int kRoundTrips = 1000;
const std::string kText(40, 'x');  // each command carries two 40-byte texts

// The host side: the callback queues the next command from inside itself.
struct Host {
  std::mutex lock;
  std::condition_variable done;
  std::atomic<int> left{0};
  std::atomic<int> logged_in{0};
  NConnHandle conn = nullptr;
};
Host g_host;

bool QueueCommand() {
  const char* texts[] = {kText.c_str(), kText.c_str()};
  return Talvo().AddTaskStrData(g_host.conn, 0, 28, 1, 0, nullptr, texts, 2, "bench", "bench",
                                306);
}

int32_t OnEvent(int32_t, int64_t, int32_t event, int32_t result, int64_t, const char*,
                const void*, int32_t, int32_t) {
  if (event == NConnEvent_OnLoginResult && result == 1) ++g_host.logged_in;
  if (event != 306) return 0;
  if (g_host.left.fetch_sub(1) > 1) {
    QueueCommand();
  } else {
    std::lock_guard<std::mutex> hold(g_host.lock);
    g_host.done.notify_all();
  }
  return 0;
}

// A home folder of its own, so the library's files stay out of the user's.
void UseTempHome() {
  static const std::string home = [] {
    std::string folder = zv_test::MakeTempFolder("talvo-bench");
    ::setenv("HOME", folder.c_str(), 1);
    std::string documents = folder + "/Documents";
    ::mkdir(documents.c_str(), 0700);
    return folder;
  }();
}

struct Library {
  UdpGateServer server;
  zv_test::HttpFaultServer http;

  explicit Library(bool several) {
    UseTempHome();
    zv_test::HttpRoute route;
    route.path = "/c.txt";
    route.body = "[app_servers]\nlogin_server=" + server.LoginAddress() +
                 "\ngate_server=" + server.GateAddress() + "\n[update]\npc_client_version=1\n";
    http.AddRoute(route);
    http.Start();
    ::setenv("TALVO_TIMINGS", "gate_pause=0", 1);
    Talvo().Init(http.Url("/c.txt").c_str(), &OnEvent, 1, several ? 1 : 0, "");
  }
  ~Library() { Talvo().UnInit(); }

  NConnHandle LogIn(int64_t userid) {
    UserScript user;
    user.loginid = "u" + std::to_string(userid);
    user.userid = userid;
    server.AddUser(user);
    return Talvo().Login(user.loginid.c_str(), user.credential.c_str(), 1, nullptr);
  }
  static void WaitLoggedIn(int n) {
    while (g_host.logged_in.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
};

void BM_SessionRoundTrip(benchmark::State& state) {
  Library library(false);
  g_host.logged_in = 0;
  g_host.conn = library.LogIn(1001);
  Library::WaitLoggedIn(1);
  for (auto _ : state) {
    std::unique_lock<std::mutex> hold(g_host.lock);
    g_host.left = kRoundTrips;
    QueueCommand();
    g_host.done.wait(hold, [] { return g_host.left.load() <= 0; });
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
}
BENCHMARK(BM_SessionRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same exchange without the library: a client that enciphers a packet
// of the same size, an echo server that deciphers and enciphers it again.
void BM_BareUdpEcho(benchmark::State& state) {
  const std::string key = "0123456789abcdefghijklmn";
  Packet request;
  request.symbol = 0x99;
  request.sequence = 4;
  request.cmd = 28;
  request.payload = StringList({kText, kText});
  const std::string datagram = BuildPacket(request, key);

  auto bind_loopback = [](int* port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
  };
  int server_port = 0, client_port = 0;
  int server_fd = bind_loopback(&server_port);
  int client_fd = bind_loopback(&client_port);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    char buffer[2048];
    while (!stop.load()) {
      pollfd fd{server_fd, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_len = sizeof from;
      ssize_t n = ::recvfrom(server_fd, buffer, sizeof buffer, 0,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 33) continue;
      std::string body = Des3Ecb(std::string(buffer + 16, size_t(n) - 17), key, false);
      std::string reply = std::string(buffer, 16) + Des3Ecb(body, key, true) + '\x06';
      ::sendto(server_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
               from_len);
    }
  });
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(uint16_t(server_port));
  char buffer[2048];
  for (auto _ : state) {
    for (int i = 0; i < kRoundTrips; ++i) {
      std::string packet = Des3Ecb(datagram.substr(16, datagram.size() - 17), key, true);
      packet = datagram.substr(0, 16) + packet + '\x06';
      ::sendto(client_fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to),
               sizeof to);
      ssize_t n = ::recv(client_fd, buffer, sizeof buffer, 0);
      benchmark::DoNotOptimize(Des3Ecb(std::string(buffer + 16, size_t(n) - 17), key, false));
    }
  }
  state.SetItemsProcessed(state.iterations() * kRoundTrips);
  stop = true;
  echo.join();
  ::close(server_fd);
  ::close(client_fd);
}
BENCHMARK(BM_BareUdpEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

long StatusValue(const char* name, const std::string& file = "/proc/self/status") {
  std::ifstream status(file);
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::strlen(name)));
  return 0;
}

// Context switches so far of each thread of the process, by thread id: the
// voluntary ones (each a sleep the thread woke from) and the others.
struct Switches {
  long voluntary = 0;
  long nonvoluntary = 0;
};
std::map<std::string, Switches> ThreadSwitches() {
  std::map<std::string, Switches> out;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const std::string status = task.path().string() + "/status";
    out[task.path().filename().string()] = {StatusValue("voluntary_ctxt_switches:", status),
                                            StatusValue("nonvoluntary_ctxt_switches:", status)};
  }
  return out;
}

// 100 sessions logged in and idle: the memory and threads they add.
void BM_IdleSessions(benchmark::State& state) {
  for (auto _ : state) {
    Library library(true);
    const long rss_before = StatusValue("VmRSS:");
    const long threads_before = StatusValue("Threads:");
    g_host.logged_in = 0;
    for (int i = 0; i < 100; ++i) library.LogIn(5000 + i);
    Library::WaitLoggedIn(100);
    state.counters["rss_kib_per_session"] =
        double(StatusValue("VmRSS:") - rss_before) / 100.0;
    state.counters["threads_added"] = double(StatusValue("Threads:") - threads_before);
  }
}
BENCHMARK(BM_IdleSessions)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 sessions logged in and idle for 60 s: how often their threads wake
// (voluntary context switches of the threads the logins added), against
// the heartbeats they send meanwhile (every 20 s, each one a send and its
// answer). The goal is at most one wake-up a second a session.
void BM_IdleSessionWakeups(benchmark::State& state) {
  constexpr int kSessions = 100;
  constexpr int kSeconds = 60;
  for (auto _ : state) {
    Library library(true);
    const auto before_login = ThreadSwitches();
    g_host.logged_in = 0;
    for (int i = 0; i < kSessions; ++i) library.LogIn(7000 + i);
    Library::WaitLoggedIn(kSessions);
    auto is_heartbeat = [](const Request& r) { return r.packet.cmd == 10; };
    const size_t heartbeats = library.server.CountRequests(is_heartbeat);
    const auto start = ThreadSwitches();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const auto end = ThreadSwitches();
    const double sent = double(library.server.CountRequests(is_heartbeat) - heartbeats);
    Switches sum;
    int threads = 0;
    for (const auto& [tid, now] : end) {
      auto then = start.find(tid);
      if (before_login.count(tid) != 0 || then == start.end()) continue;
      ++threads;
      sum.voluntary += now.voluntary - then->second.voluntary;
      sum.nonvoluntary += now.nonvoluntary - then->second.nonvoluntary;
    }
    const double session_seconds = double(kSessions) * kSeconds;
    state.counters["session_threads"] = threads;
    state.counters["wakeups/s"] = double(sum.voluntary) / session_seconds;
    state.counters["preempted/s"] = double(sum.nonvoluntary) / session_seconds;
    state.counters["heartbeats/s"] = sent / session_seconds;
    state.counters["wakeups/heartbeat"] = sent > 0 ? double(sum.voluntary) / sent : 0;
  }
}
BENCHMARK(BM_IdleSessionWakeups)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
