// talvo's server lists ("host:port;host:port", as the web configuration
// names the login and gate servers) and the UDP probe that binds a socket to
// the first server of a list that answers, over real sockets on 127.0.0.1:
// a server that answers the probe with the input's bytes, and a stranger
// that never answers a probe but may send from another address. Input: an
// op byte, the list ("@" stands for the answering server's port, "#" for the
// stranger's), 0x1E, the probe's answer, 0x1E, a later datagram. Op bit 0:
// the stranger answers the probe in the server's place.
// A socket is bound only to the server that answered, with the answer's
// bytes as its reply; a probe nobody answered leaves it unbound; a bound
// socket takes datagrams of its server only. Names never reach the resolver: only the two
// ports of this process on 127.0.0.1 resolve, so no datagram leaves it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/sockets.h"
#include "net_layer/talvo/core/udp_codec.h"
#include "net_layer/talvo/session/login_answers.h"
#include "platform/net/timings.h"
#include "support/tcp_peers.h"

namespace {

// The answering server and the stranger, for the life of the process.
class Servers {
 public:
  Servers() {
    server_ = zv_test::BindOn127(SOCK_DGRAM, &server_port_);
    stranger_ = zv_test::BindOn127(SOCK_DGRAM, &stranger_port_);
    FUZZ_CHECK(server_ >= 0 && stranger_ >= 0);
    thread_ = std::thread([this] { Run(); });
  }

  uint16_t server_port() const { return server_port_; }
  uint16_t stranger_port() const { return stranger_port_; }

  void Answer(std::string bytes, bool by_stranger) {
    std::lock_guard<std::mutex> hold(lock_);
    answer_ = std::move(bytes);
    by_stranger_ = by_stranger;
  }

  // A datagram to the client's port on 127.0.0.1.
  void Send(bool from_stranger, uint16_t client_port, const std::string& bytes) const {
    const sockaddr_in to = Loopback(client_port);
    ::sendto(from_stranger ? stranger_ : server_, bytes.data(), bytes.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

 private:
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  void Run() {
    char buffer[2048];
    for (;;) {
      pollfd fds[2] = {{server_, POLLIN, 0}, {stranger_, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) continue;
      // Whatever reaches the stranger stays unanswered.
      if (fds[1].revents != 0) ::recv(stranger_, buffer, sizeof buffer, 0);
      if (fds[0].revents == 0) continue;
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      if (::recvfrom(server_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_len) < 0) {
        continue;
      }
      std::string answer;
      bool by_stranger;
      {
        std::lock_guard<std::mutex> hold(lock_);
        answer = answer_;
        by_stranger = by_stranger_;
      }
      ::sendto(by_stranger ? stranger_ : server_, answer.data(), answer.size(), 0,
               reinterpret_cast<const sockaddr*>(&from), from_len);
    }
  }

  int server_ = -1, stranger_ = -1;
  uint16_t server_port_ = 0, stranger_port_ = 0;
  std::mutex lock_;
  std::string answer_;
  bool by_stranger_ = false;
  std::thread thread_;
};

Servers& TheServers() {
  static auto* servers = new Servers();  // lives for the process
  return *servers;
}

}  // namespace

// The resolver of this program: "127.0.0.1" with one of the two ports, as
// numbers; every other host and port is unknown.
extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Resolve = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static const auto real = reinterpret_cast<Resolve>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const Servers& servers = TheServers();
  if (node == nullptr || service == nullptr || std::strcmp(node, "127.0.0.1") != 0 ||
      (std::to_string(servers.server_port()) != service && std::to_string(servers.stranger_port()) != service)) {
    return EAI_NONAME;
  }
  struct addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
  numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
  return real(node, service, &numeric, res);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Rounds short enough for a silent list; each still several poll steps.
  platform::net::Timings timings;
  timings.poll_step_ms = 10;
  timings.udp_round_ms = 60;
  static platform::net::ScopedTimings* scoped = new platform::net::ScopedTimings(timings);
  (void)scoped;
  TheServers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  Servers& servers = TheServers();
  std::string list;
  for (char c : in.Field("\x1e")) {
    if (c == '@') {
      list += std::to_string(servers.server_port());
    } else if (c == '#') {
      list += std::to_string(servers.stranger_port());
    } else {
      list += c;
    }
  }
  const std::string answer(in.Field("\x1e"));
  const std::string later(in.Rest());
  const bool by_stranger = (op & 1) != 0;
  servers.Answer(answer, by_stranger);

  talvo::ClientUdpSocket socket;
  socket.sethost(list.c_str());
  uint8_t probe[talvo::kUdpProbeLength + 7];
  const int probe_length = talvo::EncodeUdpProbePacket(probe, sizeof probe);
  FUZZ_CHECK(probe_length == talvo::kUdpProbeLength);
  uint8_t reply[talvo::kUdpPacketBufferSize];
  const int length = socket.connect(probe, probe_length, reply, sizeof reply, nullptr, 150);
  FUZZ_CHECK(length == -1 || (length > 0 && length <= int(sizeof reply)));
  // Bound when the server answered, never by the stranger's answer. An empty
  // answer binds too, but ends no round: the next round probes again, and
  // after the last one the length is -1.
  if (!socket.connected()) {
    FUZZ_CHECK(length == -1);
    return 0;
  }
  FUZZ_CHECK(!by_stranger);
  FUZZ_CHECK(length > 0 || answer.empty());
  if (length > 0) {
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(reply), size_t(length)) ==
               answer.substr(0, sizeof reply));
  }
  // The gate reads the answer undecoded.
  talvo::ReadGateProbeTime(reply, length);

  // The stranger's datagram is never taken for the server's.
  const auto port = static_cast<uint16_t>(socket.localPort());
  FUZZ_CHECK(port != 0);
  const std::string strange = "stranger:" + later;
  servers.Send(true, port, strange);
  servers.Send(false, port, later);
  for (int waits = 0; waits < 3; ++waits) {
    uint8_t buffer[talvo::kUdpPacketBufferSize];
    const int got = socket.receive(buffer, sizeof buffer, 100);
    FUZZ_CHECK(got >= 0);
    if (got == 0) continue;
    FUZZ_CHECK(std::string(reinterpret_cast<const char*>(buffer), size_t(got)) == later.substr(0, sizeof buffer));
    break;
  }
  return 0;
}
