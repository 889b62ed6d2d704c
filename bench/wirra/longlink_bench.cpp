// Long-link request/answer round trips through libwirra.so's exports (body
// enciphered with the session key, answer deciphered) against a bare TCP
// echo of frames of the same sizes, in one run; and what one idle
// logged-in session holds (threads, resident memory).
//
// The gate here answers the identify "ok" and echoes every task packet as
// its answer; the login runs against the tests' login server.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "tests/wirra/temp_dir.h"
#include "tests/wirra/test_login_server.h"
#include "tests/wirra/wirra_host.h"

namespace {

using wirra_test::ReadExact;
using wirra_test::SendAll;
using wirra_test::WirraLibrary;

int Listen(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, 4);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *port = ntohs(addr.sin_port);
  return fd;
}

uint32_t Get32(const char* p) {
  return (uint32_t{static_cast<uint8_t>(p[0])} << 24) | (uint32_t{static_cast<uint8_t>(p[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(p[2])} << 8) | uint32_t{static_cast<uint8_t>(p[3])};
}

// Serves one connection at a time until stopped. With gate set, module 0
// packets get the gate's answers (identify "ok", probes); every other frame
// is echoed as it came.
class EchoServer {
 public:
  explicit EchoServer(bool gate) : gate_(gate) {
    listen_fd_ = Listen(&port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~EchoServer() {
    stop_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    thread_.join();
    ::close(listen_fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    while (!stop_) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      client_ = fd;
      char header[16];
      std::string body;
      while (!stop_ && ReadExact(fd, header, 16)) {
        body.resize(Get32(header + 12));
        if (!body.empty() && !ReadExact(fd, body.data(), body.size())) break;
        const bool base = header[4] == 0 && header[5] == 0;
        if (gate_ && base && header[7] == 8) {
          // [ok, 1, 2024-05-06 07:08:09] as a string list.
          static const char kAnswer[] = "\x00\x02ok\x00\x01" "1\x00\x13" "2024-05-06 07:08:09";
          std::string reply(header, 16);
          const std::string list(kAnswer, sizeof kAnswer - 1);
          reply[12] = 0, reply[13] = 0, reply[14] = 0, reply[15] = static_cast<char>(list.size());
          SendAll(fd, reply + list);
        } else if (gate_ && base) {
          std::string reply(header, 16);
          reply[12] = reply[13] = reply[14] = reply[15] = 0;
          if (header[7] == 10) SendAll(fd, reply);  // probes only; send-only packets get none
        } else {
          SendAll(fd, std::string(header, 16) + body);
        }
      }
      client_ = -1;
      ::close(fd);
    }
  }

  bool gate_;
  int listen_fd_ = -1;
  std::atomic<int> client_{-1};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Counts the answers; waking the waiter is all it does, so the run measures
// the library rather than a recorder.
class AnswerCounter final : public wirra_test::EventLog {
 public:
  void OnTaskResponse(int, uint16_t, uint16_t, const char*, int, const char*, int) override {
    {
      std::lock_guard<std::mutex> guard(lock_);
      ++answers_;
    }
    changed_.notify_one();
  }
  bool WaitAnswers(uint64_t count, int timeout_ms) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [&] { return answers_ >= count; });
  }
  uint64_t answers() {
    std::lock_guard<std::mutex> guard(lock_);
    return answers_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  uint64_t answers_ = 0;
};

struct Session {
  wirra_test::TempDir dir;
  wirra_test::TestLoginServer login;
  EchoServer gate{true};
  AnswerCounter events;
  bool ok = false;

  Session() {
    WirraLibrary& lib = WirraLibrary::Get();
    const std::string cache = dir.File("cache");
    wirra_test::WriteFile(cache, "***WEBCONFIG-BEGIN***\r\n[login_server]\r\nip=127.0.0.1\r\nport=" +
                                     std::to_string(login.port()) +
                                     "\r\n[gate_server]\r\nip=127.0.0.1\r\nport=" +
                                     std::to_string(gate.port()) + "\r\n\r\n***WEBCONFIG-END***");
    // The library's log in a daily file, as a host runs it.
    const std::string log_spec = dir.path() + "/*bench";
    lib.NetInit("", cache.c_str(), log_spec.c_str(), "1.0", "bench", &events, "teacher");
    lib.NetLogin("bench", "pw");
    ok = events.WaitCount(wirra_test::kOnLoginResult, 1, 10000) &&
         events.Of(wirra_test::kOnLoginResult)[0].value == LoginResult_Ok;
  }
};

Session& TheSession() {
  static Session* session = new Session;
  return *session;
}

void BM_LongLinkRoundTrip(benchmark::State& state) {
  Session& s = TheSession();
  if (!s.ok) {
    state.SkipWithError("no session");
    return;
  }
  WirraLibrary& lib = WirraLibrary::Get();
  const std::string body(static_cast<size_t>(state.range(0)), 'b');
  uint64_t answers = s.events.answers();
  for (auto _ : state) {
    lib.NetSendTask(3, 7, body.data(), static_cast<int>(body.size()), "", 0);
    if (!s.events.WaitAnswers(++answers, 5000)) {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_bytes"] = static_cast<double>(16 + (body.size() / 16 + 1) * 16);
}

// The same frames (16-byte header and a body of the enciphered size) sent
// and read back over a plain TCP connection.
void BM_BareTcpEchoRoundTrip(benchmark::State& state) {
  static EchoServer* echo = new EchoServer(false);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(echo->port());
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("no echo");
    ::close(fd);
    return;
  }
  const size_t body = (static_cast<size_t>(state.range(0)) / 16 + 1) * 16;
  std::string frame(16 + body, 'f');
  frame[12] = static_cast<char>(body >> 24), frame[13] = static_cast<char>(body >> 16);
  frame[14] = static_cast<char>(body >> 8), frame[15] = static_cast<char>(body);
  std::string back(frame.size(), '\0');
  for (auto _ : state) {
    SendAll(fd, frame);
    if (!ReadExact(fd, back.data(), back.size())) {
      state.SkipWithError("echo closed");
      break;
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations());
  state.counters["frame_bytes"] = static_cast<double>(frame.size());
}

size_t Threads() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

long ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Threads and resident memory an idle logged-in session adds to its host.
void BM_IdleSession(benchmark::State& state) {
  WirraLibrary::Get();
  const size_t threads_before = Threads();
  const long rss_before = ResidentKib();
  Session& s = TheSession();
  if (!s.ok) {
    state.SkipWithError("no session");
    return;
  }
  // The test peers' own threads are not the library's.
  const size_t peer_threads = 2;
  for (auto _ : state) benchmark::DoNotOptimize(s.ok);
  state.counters["library_threads"] =
      static_cast<double>(Threads() - threads_before) - static_cast<double>(peer_threads);
  state.counters["rss_kib"] = static_cast<double>(ResidentKib() - rss_before);
}

BENCHMARK(BM_IdleSession)->Iterations(1);
BENCHMARK(BM_LongLinkRoundTrip)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();
BENCHMARK(BM_BareTcpEchoRoundTrip)->Arg(64)->Arg(1024)->Arg(16384)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  WirraLibrary::Get().NetUnInit();
  benchmark::Shutdown();
  return 0;
}
