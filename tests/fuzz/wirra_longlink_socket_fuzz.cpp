// The network kit's long link as it reads a real socket: a peer on 127.0.0.1
// accepts the link's connection, sends the input's stream in chunks, closes
// its side and reads until the link has closed too. The link unpacks with
// wirra's packer and hands every packet to its handlers.
//
// Input: an op byte, a chunk byte, then the stream. Op bit 0: the library
// asks for an identify packet (else never), bit 1: it accepts the identify
// answer, bits 2-7: the stream is sent that many times more. The peer sends
// chunks of 1 + chunk byte squared bytes.
//
// The packets the link reports are those of the stream as its header layout
// reads it, in order and whole: the identify answer (command 8 under the
// identify's sequence, while the identify waits) goes to the library once,
// keep-alive answers (command 10) stay with the link, every other packet
// reaches the response handler with its header as extension and whether the
// link was identified when it arrived. A packet cut short by the close is
// never reported. The connection then ends once: with the decode error at a
// header that cannot start a packet, else with the remote close.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/netkit/longlink.h"
#include "platform/netkit/net_source.h"
#include "support/tcp_peers.h"
#include "wirra/comm/mars_impl/longlink_packer.h"

namespace {

constexpr uint32_t kIdentifyCmd = 8;
constexpr uint32_t kNoopCmd = 10;
constexpr uint32_t kIdentifySeq = 0xFFFFFFFE;
// The largest body the library takes (20 MiB).
constexpr uint32_t kLargestBody = 20u << 20;
constexpr auto kBound = std::chrono::seconds(60);

struct Packet {
  uint32_t cmdid = 0;
  uint32_t seq = 0;
  std::string body;
  std::string extension;
  bool identified = false;
};

// What the link reported over one connection.
class Reports final : public netkit::NetCallback {
 public:
  Reports(bool identify, bool accept) : identify_(identify), accept_(accept) {}

  std::vector<Packet> packets;
  std::vector<std::string> identify_answers;
  std::vector<std::pair<int, int>> ends;
  uint64_t connection = 0;

  void OnResponse(int error_type, int error_code, uint32_t cmdid, uint32_t seq, std::string body,
                  std::string extension, const netkit::PacketOrigin& origin) {
    std::lock_guard<std::mutex> hold(lock_);
    FUZZ_CHECK(origin.connection != 0);
    if (connection == 0) connection = origin.connection;
    FUZZ_CHECK(origin.connection == connection);
    if (error_type != netkit::kErrNone) {
      ends.emplace_back(error_type, error_code);
      changed_.notify_all();
      return;
    }
    FUZZ_CHECK(ends.empty());
    packets.push_back({cmdid, seq, std::move(body), std::move(extension), origin.identified});
  }

  bool WaitForEnd() {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kBound, [this] { return !ends.empty(); });
  }

  // The library's side of the identify.
  bool Req2Buf(uint32_t, void*, std::string&, int) override { return false; }
  int Buf2Resp(uint32_t, void*, const std::string&, int) override { return -1; }
  void OnTaskEnd(uint32_t, void*, int, int) override {}
  void OnPush(uint32_t, const std::string&, const netkit::PacketOrigin&) override {}
  void ReportConnectStatus(int, int) override {}
  int GetLonglinkIdentifyCheckBuffer(std::string& buffer, uint32_t& cmdid) override {
    if (!identify_) return netkit::kIdentifyNever;
    buffer = "identify";
    cmdid = kIdentifyCmd;
    return netkit::kIdentifyNow;
  }
  bool OnLonglinkIdentifyResponse(const std::string& body, uint64_t) override {
    std::lock_guard<std::mutex> hold(lock_);
    identify_answers.push_back(body);
    return accept_;
  }

 private:
  const bool identify_;
  const bool accept_;
  std::mutex lock_;
  std::condition_variable changed_;
};

uint32_t Big32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// The stream read by the header layout: 16 bytes (header length 16, version
// 1, flags, reserved, module, command, sequence, body length; big-endian),
// then the body. Whole packets only; *bad when a header cannot start one.
std::vector<Packet> PacketsOf(const std::string& stream, bool* bad) {
  std::vector<Packet> packets;
  *bad = false;
  size_t at = 0;
  while (stream.size() - at >= 16) {
    if (uint8_t(stream[at]) != 16 || uint8_t(stream[at + 1]) != 1) {
      *bad = true;
      break;
    }
    const uint32_t length = Big32(stream, at + 12);
    if (length > kLargestBody) {
      *bad = true;
      break;
    }
    if (stream.size() - at - 16 < length) break;
    Packet packet;
    packet.cmdid = Big32(stream, at + 4);
    packet.seq = Big32(stream, at + 8);
    packet.extension = stream.substr(at, 16);
    packet.body = stream.substr(at + 16, length);
    packets.push_back(std::move(packet));
    at += 16 + length;
  }
  return packets;
}

// Waits until fd is readable; libFuzzer's timer signal interrupts waits.
void WaitReadable(int fd) {
  const auto until = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    FUZZ_CHECK(left.count() > 0);
    const int ready = ::poll(&p, 1, int(left.count()));
    if (ready == 1) return;
    FUZZ_CHECK(ready < 0 && errno == EINTR);
  }
}

class Peer {
 public:
  Peer() { listen_ = zv_test::ListenOn127(16, &port_); }
  uint16_t port() const { return port_; }

  // Takes the link's connection, sends the stream and closes its side; then
  // reads (and drops) what the link sent until the link closes.
  void Serve(const std::string& stream, size_t chunk) {
    WaitReadable(listen_);
    const int sock = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(sock >= 0);
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (size_t at = 0; at < stream.size();) {
      const ssize_t n = ::send(sock, stream.data() + at, std::min(chunk, stream.size() - at), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the link ended the connection
      at += size_t(n);
    }
    ::shutdown(sock, SHUT_WR);
    char buffer[4096];
    for (;;) {
      WaitReadable(sock);
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
    }
    ::close(sock);
  }

 private:
  int listen_ = -1;
  uint16_t port_ = 0;
};

Peer& ThePeer() {
  static auto* peer = new Peer();  // lives for the process
  return *peer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const size_t chunk_byte = in.Byte();
  const size_t chunk = 1 + chunk_byte * chunk_byte;
  const bool identify = (op & 1) != 0;
  const bool accept = (op & 2) != 0;
  const std::string once(in.Rest());
  std::string stream;
  for (int i = 0; i <= op >> 2; ++i) stream += once;

  Peer& peer = ThePeer();
  auto source = std::make_shared<netkit::NetSource>();
  source->SetLongLink({"127.0.0.1"}, {peer.port()});
  Reports reports(identify, accept);
  netkit::LongLink::Handlers handlers;
  handlers.on_response = [&reports](int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                                    std::string body, std::string extension,
                                    netkit::PacketOrigin origin) {
    reports.OnResponse(error_type, error_code, cmdid, seq, std::move(body), std::move(extension), origin);
  };
  {
    netkit::LongLink link(wirra::WirraLongLinkPacker(), reports, source, netkit::Timings(),
                          std::move(handlers));
    FUZZ_CHECK(!link.EnsureConnected());
    peer.Serve(stream, chunk);
    FUZZ_CHECK(reports.WaitForEnd());
  }

  bool bad = false;
  const std::vector<Packet> sent = PacketsOf(stream, &bad);
  bool waiting = identify;  // the identify was sent before anything was read
  bool identified = !identify;
  std::vector<std::string> identify_answers;
  size_t next = 0;
  for (const Packet& packet : sent) {
    if (waiting && packet.cmdid == kIdentifyCmd && packet.seq == kIdentifySeq) {
      waiting = false;
      identified = accept;
      identify_answers.push_back(packet.body);
      continue;
    }
    if (packet.cmdid == kNoopCmd) continue;
    FUZZ_CHECK(next < reports.packets.size());
    const Packet& got = reports.packets[next++];
    FUZZ_CHECK(got.cmdid == packet.cmdid && got.seq == packet.seq);
    FUZZ_CHECK(got.body == packet.body && got.extension == packet.extension);
    FUZZ_CHECK(got.identified == identified);
  }
  FUZZ_CHECK(next == reports.packets.size());
  FUZZ_CHECK(reports.identify_answers == identify_answers);
  FUZZ_CHECK(reports.ends.size() == 1);
  const std::pair<int, int> end = bad ? std::make_pair(int(netkit::kErrDecode), netkit::kCodeUnpackError)
                                      : std::make_pair(int(netkit::kErrSocket), netkit::kCodeRemoteClosed);
  FUZZ_CHECK(reports.ends[0] == end);
  return 0;
}
