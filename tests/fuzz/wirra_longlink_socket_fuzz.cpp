// The network kit's long link as it reads a real socket: a peer on 127.0.0.1
// accepts the link's connection, sends the input's stream in chunks, closes
// its side and reads until the link has closed too. The link unpacks with
// wirra's packer and hands every packet on: to its response handler, or,
// through a network core, to the library's pushes and the answers of its
// tasks.
//
// Input: an op byte, a chunk byte, then the stream. Op bit 0: the library
// asks for an identify packet (else never), bit 1: it accepts the identify
// answer, bit 2: through a network core, bits 3-7: the stream is sent that
// many times more. The peer sends chunks of 1 + chunk byte squared bytes.
// Through a core a task byte comes before the stream: tasks 1 to (byte % 4)
// and one the stream never answers are started first; the peer sends once
// it has read their packets.
//
// The packets reported are those of the stream as its header layout reads
// them, in order and whole: the identify answer (command 8 under the
// identify's sequence, while the identify waits) goes to the library once,
// keep-alive answers (command 10) stay with the link, every other packet
// reaches the response handler with its header as extension and whether the
// link was identified when it arrived. A packet cut short by the close is
// never reported. The connection then ends once: with the decode error at a
// header that cannot start a packet, else with the remote close. Through a
// core, a packet flagged as a push reaches the library as one, a packet
// under an open task's sequence is that task's answer and ends it, any other
// is dropped, all in the stream's order (but the identify answer, which the
// library takes on the link's own thread, may come before the reports of
// earlier packets); the connection's end ends the tasks still open.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/netkit/longlink.h"
#include "platform/netkit/net_core.h"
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
};

// One report to the library, in the order they came: a packet to the link's
// response handler, an identify answer, a push, a task's answer, a task's
// end or the connection's end (seq: the task; 0 for the connection).
struct Event {
  enum Kind { kPacket, kIdentify, kPush, kAnswer, kEnd } kind = kPacket;
  uint32_t cmdid = 0;
  uint32_t seq = 0;
  std::string body{};
  std::string extension{};
  bool identified = false;
  int error_type = 0;
  int error_code = 0;
  bool operator==(const Event&) const = default;
};

// The library: the identify, the tasks' bodies and what it is handed.
class Library final : public netkit::NetCallback {
 public:
  Library(bool identify, bool accept) : identify_(identify), accept_(accept) {}

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  // Waits until `ends` ends were reported.
  bool WaitForEnds(size_t ends) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, kBound, [this, ends] { return ends_ >= ends; });
  }
  // The link's response handler.
  void OnResponse(int error_type, int error_code, uint32_t cmdid, uint32_t seq, std::string body,
                  std::string extension, const netkit::PacketOrigin& origin) {
    if (error_type != netkit::kErrNone) {
      Add({.kind = Event::kEnd, .error_type = error_type, .error_code = error_code}, origin.connection);
    } else {
      Add({.kind = Event::kPacket, .cmdid = cmdid, .seq = seq, .body = std::move(body),
         .extension = std::move(extension), .identified = origin.identified},
        origin.connection);
    }
  }

  bool Req2Buf(uint32_t taskid, void*, std::string& out, int) override {
    out = "q" + std::to_string(taskid);
    return true;
  }
  int Buf2Resp(uint32_t taskid, void*, const std::string& in, int) override {
    Add({.kind = Event::kAnswer, .seq = taskid, .body = in}, 0);
    return 0;
  }
  void OnTaskEnd(uint32_t taskid, void*, int error_type, int error_code) override {
    Add({.kind = Event::kEnd, .seq = taskid, .error_type = error_type, .error_code = error_code}, 0);
  }
  void OnPush(uint32_t cmdid, const std::string& body, const netkit::PacketOrigin& origin) override {
    Add({.kind = Event::kPush, .cmdid = cmdid, .body = body, .identified = origin.identified}, origin.connection);
  }
  void ReportConnectStatus(int, int) override {}
  int GetLonglinkIdentifyCheckBuffer(std::string& buffer, uint32_t& cmdid) override {
    if (!identify_) return netkit::kIdentifyNever;
    buffer = "identify";
    cmdid = kIdentifyCmd;
    return netkit::kIdentifyNow;
  }
  bool OnLonglinkIdentifyResponse(const std::string& body, uint64_t connection) override {
    Add({.kind = Event::kIdentify, .body = body}, connection);
    return accept_;
  }

 private:
  // connection: where a packet came from (0 when not told); one per input.
  void Add(Event event, uint64_t connection) {
    std::lock_guard<std::mutex> hold(lock_);
    if (connection != 0) {
      if (connection_ == 0) connection_ = connection;
      FUZZ_CHECK(connection == connection_);
    }
    if (event.kind == Event::kEnd) ++ends_;
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  const bool identify_;
  const bool accept_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  size_t ends_ = 0;
  uint64_t connection_ = 0;
};

uint32_t Big32(const std::string& s, size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
         uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// The stream read by the header layout: 16 bytes (header length 16, version
// 1, flags, reserved, module, command, sequence, body length; big-endian),
// then the body. Whole packets only; *bad when a header cannot start one.
std::vector<Packet> PacketsOf(const std::string& stream, bool* bad, size_t* used = nullptr) {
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
  if (used != nullptr) *used = at;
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

  // Takes the link's connection, reads until the packets of every task in
  // tasks came, sends the stream and closes its side; then reads (and
  // drops) what the link sent until the link closes.
  void Serve(const std::string& stream, size_t chunk, std::set<uint32_t> tasks) {
    WaitReadable(listen_);
    const int sock = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    FUZZ_CHECK(sock >= 0);
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string received;
    char buffer[4096];
    while (!tasks.empty()) {
      WaitReadable(sock);
      const ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      FUZZ_CHECK(n > 0);
      received.append(buffer, size_t(n));
      bool bad = false;
      size_t used = 0;
      for (const Packet& packet : PacketsOf(received, &bad, &used)) tasks.erase(packet.seq);
      FUZZ_CHECK(!bad);
      received.erase(0, used);
    }
    for (size_t at = 0; at < stream.size();) {
      const ssize_t n = ::send(sock, stream.data() + at, std::min(chunk, stream.size() - at), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;  // the link ended the connection
      at += size_t(n);
    }
    ::shutdown(sock, SHUT_WR);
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

// The reports the stream calls for.
std::vector<Event> Expected(const std::string& stream, bool identify, bool accept, bool core,
                            std::set<uint32_t> open) {
  bool bad = false;
  const std::vector<Packet> packets = PacketsOf(stream, &bad);
  bool waiting = identify;  // the identify was sent before anything was read
  bool identified = !identify;
  std::vector<Event> events;
  for (const Packet& packet : packets) {
    if (waiting && packet.cmdid == kIdentifyCmd && packet.seq == kIdentifySeq) {
      waiting = false;
      identified = accept;
      events.push_back({.kind = Event::kIdentify, .body = packet.body});
      continue;
    }
    if (packet.cmdid == kNoopCmd) continue;
    if (!core) {
      events.push_back({.kind = Event::kPacket, .cmdid = packet.cmdid, .seq = packet.seq, .body = packet.body,
                        .extension = packet.extension, .identified = identified});
    } else if ((packet.extension[2] & 3) == 1) {
      events.push_back({.kind = Event::kPush, .cmdid = packet.cmdid, .body = packet.body, .identified = identified});
    } else if (open.erase(packet.seq) != 0) {
      events.push_back({.kind = Event::kAnswer, .seq = packet.seq, .body = packet.body});
      events.push_back({.kind = Event::kEnd, .seq = packet.seq});
    }
  }
  const int type = bad ? netkit::kErrDecode : netkit::kErrSocket;
  const int code = bad ? netkit::kCodeUnpackError : netkit::kCodeRemoteClosed;
  if (!core) events.push_back({.kind = Event::kEnd, .error_type = type, .error_code = code});
  for (uint32_t task : open) events.push_back({.kind = Event::kEnd, .seq = task, .error_type = type, .error_code = code});
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const size_t chunk_byte = in.Byte();
  const size_t chunk = 1 + chunk_byte * chunk_byte;
  const bool identify = (op & 1) != 0;
  const bool accept = (op & 2) != 0;
  const bool core = (op & 4) != 0;
  const uint32_t task_count = core ? in.Byte() % 4 : 0;
  const std::string once(in.Rest());
  std::string stream;
  for (int i = 0; i <= op >> 3; ++i) stream += once;

  // The tasks, and one more under a sequence no packet of the stream has:
  // its end comes after every report of the connection.
  std::set<uint32_t> tasks;
  for (uint32_t id = 1; id <= task_count; ++id) tasks.insert(id);
  if (core) {
    bool bad = false;
    std::set<uint32_t> sequences;
    for (const Packet& packet : PacketsOf(stream, &bad)) sequences.insert(packet.seq);
    uint32_t last = task_count + 1;
    while (sequences.count(last) != 0) ++last;
    tasks.insert(last);
  }

  Peer& peer = ThePeer();
  auto source = std::make_shared<netkit::NetSource>();
  source->SetLongLink({"127.0.0.1"}, {peer.port()});
  Library library(identify, accept);
  if (core) {
    netkit::Timings timings;
    // No new connection after this one: the next input's peer would take it.
    timings.reconnect_after_drop_ms = timings.reconnect_after_fail_ms = 3600 * 1000;
    netkit::NetCore kit(library, wirra::WirraLongLinkPacker(), source, timings);
    for (uint32_t id : tasks) {
      netkit::Task task;
      task.taskid = id;
      task.cmdid = 0x00030007;
      FUZZ_CHECK(kit.StartTask(task));
    }
    peer.Serve(stream, chunk, tasks);
    FUZZ_CHECK(library.WaitForEnds(tasks.size()));
  } else {
    netkit::LongLink::Handlers handlers;
    handlers.on_response = [&library](int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                                      std::string body, std::string extension, netkit::PacketOrigin origin) {
      library.OnResponse(error_type, error_code, cmdid, seq, std::move(body), std::move(extension), origin);
    };
    netkit::LongLink link(wirra::WirraLongLinkPacker(), library, source, netkit::Timings(), std::move(handlers));
    FUZZ_CHECK(!link.EnsureConnected());
    peer.Serve(stream, chunk, {});
    FUZZ_CHECK(library.WaitForEnds(1));
  }
  const std::vector<Event> got = library.Events();
  const std::vector<Event> expected = Expected(stream, identify, accept, core, tasks);
  if (!core) {
    FUZZ_CHECK(got == expected);
    return 0;
  }
  // The identify answer is the library's on the link's thread, while pushes
  // and answers that came before it may still wait for the kit's queue: it
  // comes before every report of a later packet, not necessarily after those
  // of earlier ones (their origin tells they came before it).
  auto is_identify = [](const Event& e) { return e.kind == Event::kIdentify; };
  const auto at = [&](const std::vector<Event>& events) {
    return std::find_if(events.begin(), events.end(), is_identify) - events.begin();
  };
  FUZZ_CHECK(at(got) <= at(expected));
  std::vector<Event> got_rest = got, expected_rest = expected;
  std::erase_if(got_rest, is_identify);
  std::erase_if(expected_rest, is_identify);
  FUZZ_CHECK(got_rest == expected_rest);
  FUZZ_CHECK(got.size() == expected.size());
  return 0;
}
