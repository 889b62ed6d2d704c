// ClientTcpSocket's parallel connect and the request/reply exchange against
// raw peers on 127.0.0.1 that send hostile or split replies.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "log_capture.h"
#include "platform/net/timings.h"
#include "test_login_server.h"
#include "wirra/utils/client_tcp_socket.h"
#include "wirra/utils/net_packet.h"

namespace wirra {
namespace {

using wirra_test::BuildHeader;

// Accepts connections; for each one reads one request packet, then sends
// the given chunks one by one and keeps the connection until the client
// closes it.
class RawReplyServer {
 public:
  explicit RawReplyServer(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding loopback with a zeroed port lets the kernel choose a free port. That port is read
    // back before the serving thread starts, so Address() is usable as soon as the constructor
    // returns.
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 8);
    socklen_t len = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // stop_ is set first so Run's loop ends. Shutting down the listening socket makes a blocked
  // accept4 fail. Run may still be blocked draining a connection, so the loop below keeps shutting
  // that one down until Run reports done_.
  ~RawReplyServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    // Repeat until the thread ends: a connection may be accepted meanwhile.
    while (!done_) {
      // Reread on every pass because Run may accept another connection between passes; -1 means no
      // connection is open.
      int client = client_.load();
      if (client >= 0) ::shutdown(client, SHUT_RDWR);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread_.join();
    ::close(fd_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  int accepted() const { return accepted_.load(); }

 private:
  // Serves one connection at a time on its own thread. A failing accept4, as after the
  // destructor's shutdown, just loops back to test stop_.
  void Run() {
    while (!stop_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      ++accepted_;
      client_ = c;
      unsigned char h[16];
      // The length is read big-endian from header bytes 12 to 15, the layout BuildHeader writes.
      // Exchange sends a 4-byte body, so n is 4 and the body is read before any chunk goes out.
      if (::recv(c, h, 16, MSG_WAITALL) == 16) {
        uint32_t n = (uint32_t{h[12]} << 24) | (uint32_t{h[13]} << 16) | (uint32_t{h[14]} << 8) | h[15];
        std::string body(n, '\0');
        // Chunks are sent only once the whole request has arrived; a short read goes straight to
        // draining.
        if (n == 0 || ::recv(c, body.data(), n, MSG_WAITALL) == static_cast<ssize_t>(n)) {
          for (const std::string& chunk : chunks_) {
            ::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            // Give the client a chance to see each chunk on its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }
      }
      // The connection is kept open until the client closes or the destructor shuts it down, so
      // the client sees no end of stream. The silent rows can therefore only end by the client's
      // time-out.
      char byte;
      while (::recv(c, &byte, 1, 0) > 0) {
      }
      // Cleared before close so the destructor never shuts down a descriptor number that may
      // already be reused.
      client_ = -1;
      ::close(c);
    }
    done_ = true;
  }

  std::vector<std::string> chunks_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<int> client_{-1};
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Sends module 0, command 1, with a string list holding the single field "ok" (a 2-byte length,
// then 2 bytes). The explicit length 4 keeps the leading NUL byte.
bool Exchange(ClientTcpSocket& socket, PacketReader& reader) {
  PacketWriter writer;
  writer.Build(0, 1, std::string("\x00\x02ok", 4));
  return SendPacketAndReadReply(socket, writer, reader, ExchangeLogContext{"Test", nullptr});
}

TEST(ClientTcpSocketTest, ExchangeTable) {
  const std::string body = wirra_test::BuildStringList({"ok", "key"});
  // body is 2+2 + 2+3 = 9 bytes, so whole is 16 + 9 = 25, the rcvlen the first row expects.
  const std::string whole = BuildHeader(0, 1, static_cast<uint32_t>(body.size())) + body;
  std::string bad_first = whole;
  // Only the first header byte changes and the length stays valid, so the decode error comes from
  // that byte alone.
  bad_first[0] = 17;
  struct Row {
    const char* name;
    std::vector<std::string> chunks;
    bool ok;
    bool has_body;
    std::string line;  // the exchange's last line, without the address
    bool ends_by_timeout = false;
  };
  // The split row sends 3 + 20 + 2 = 25 bytes. Its line leaves rcvlen open because the last
  // receive count depends on how the pieces arrive. 20971521 is 20 MiB plus one byte. The
  // truncated row sends 24 of the 25 bytes and then stays silent.
  const Row rows[] = {
      {"whole at once", {whole}, true, true, "recevie whole, return success rcvlen=25"},
      {"in pieces 3, 20, rest", {whole.substr(0, 3), whole.substr(3, 20), whole.substr(23)}, true,
       true, "recevie whole, return success rcvlen="},
      {"empty body", {BuildHeader(0, 1, 0)}, true, false, "recevie whole, return success rcvlen=16"},
      {"first byte 17", {bad_first.substr(0, 16)}, false, false, "DECODE_RESULT_ERROR rcvlen=16"},
      {"body above 20 MiB", {BuildHeader(0, 1, 20971521)}, false, false,
       "DECODE_RESULT_ERROR rcvlen=16"},
      {"top bit set", {BuildHeader(0, 1, 0x80000000)}, false, false,
       "DECODE_RESULT_ERROR rcvlen=16"},
      {"unknown length, then silence", {BuildHeader(0, 1, 0xFFFFFFFF) + "abc"}, false, false,
       "receive fail rcvlen=-1", true},
      {"truncated, then silence", {whole.substr(0, whole.size() - 1)}, false, false,
       "receive fail rcvlen=-1", true},
  };
  wirra_test::LogCapture log;
  for (const Row& row : rows) {
    // A receive time-out of 1 s ends the silent cases; a short second
    // keeps them fast. The others run with the normal time-out.
    platform::net::Timings timings;
    if (row.ends_by_timeout) timings.second_ms = 200;
    platform::net::ScopedTimings scoped(timings);
    RawReplyServer server(row.chunks);
    // Declared after the server so it is destroyed first. Its close ends the server's drain loop
    // before the server's destructor runs.
    ClientTcpSocket socket;
    if (row.ends_by_timeout) socket.set_timeout(1);
    socket.sethost(server.Address());
    ASSERT_TRUE(socket.connect(nullptr)) << row.name;
    PacketReader reader;
    // Only log text written after this mark is searched, so one row cannot satisfy another row's
    // check.
    const size_t mark = log.Text().size();
    EXPECT_EQ(Exchange(socket, reader), row.ok) << row.name;
    EXPECT_EQ(reader.Body() != nullptr, row.has_body) << row.name;
    const std::string line =
        "Test::SendPacketAndReadReply Test::SendPacketAndReadReply " + row.line;
    EXPECT_NE(log.Since(mark).find(line), std::string::npos) << row.name << "\n"
                                                              << log.Since(mark);
    EXPECT_NE(log.Since(mark).find(" server addr = " + server.Address()), std::string::npos);
    if (row.has_body) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(reader.Body()), body.size()), body);
    }
  }
}

// The server's destructor shuts down the accepted connection while the socket outlives it. The
// exchange then hits end of stream, and the socket must drop its connection and refuse later
// receive and send calls.
TEST(ClientTcpSocketTest, PeerClosingEndsTheConnection) {
  ClientTcpSocket socket;
  {
    RawReplyServer server({});
    socket.set_timeout(2);
    socket.sethost(server.Address());
    ASSERT_TRUE(socket.connect(nullptr));
  }  // the server closes its side
  // Captures only what follows the server's shutdown.
  wirra_test::LogCapture log;
  PacketReader reader;
  EXPECT_FALSE(Exchange(socket, reader));
  EXPECT_FALSE(socket.is_connected());
  char byte;
  EXPECT_EQ(socket.receive(&byte, 1), -1);
  EXPECT_EQ(socket.send("x", 1), -1);
  const std::string text = log.Text();
  EXPECT_NE(text.find("ClientTcpSocket::receive when not connected"), std::string::npos);
  EXPECT_NE(text.find("ClientTcpSocket::send when not connected"), std::string::npos);
}

TEST(ClientTcpSocketTest, ParallelConnectChoosesTheRightAddress) {
  RawReplyServer first({}), second({});
  {
    // Both accept: the first address is used at once.
    ClientTcpSocket socket;
    socket.sethost(first.Address() + ";" + second.Address());
    ASSERT_TRUE(socket.connect(nullptr));
    EXPECT_EQ(socket.ConnectedAddressText(), first.Address());
    // Kept to show that a second connect on a connected socket reuses the same descriptor.
    const int sock = socket.socket_handle();
    EXPECT_TRUE(socket.connect(nullptr));  // already connected: nothing opened
    EXPECT_EQ(socket.socket_handle(), sock);
  }
  // The silent port never completes the handshake and the refused port rejects it. In each list
  // the working second address must win, and the empty entries of the third list are skipped.
  wirra_test::SilentPort silent;
  const std::string dead = "127.0.0.1:" + std::to_string(silent.port());
  const std::string refused = "127.0.0.1:" + std::to_string(wirra_test::RefusedPort());
  for (const std::string& list : {dead + ";" + second.Address(), refused + ";" + second.Address(),
                                  ";;" + refused + ";;" + second.Address() + ";"}) {
    ClientTcpSocket socket;
    socket.sethost(list);
    ASSERT_TRUE(socket.connect(nullptr)) << list;
    EXPECT_EQ(socket.ConnectedAddressText(), second.Address()) << list;
  }
}

TEST(ClientTcpSocketTest, NothingUsableOrNothingAnswers) {
  ClientTcpSocket socket;
  for (const char* list :
       {"", "gate", "gate:", "gate:80x", "h1.h2.h3.h4.h5:80", "[::1]:80", ":80", "a..b:80"}) {
    socket.sethost(list);
    EXPECT_FALSE(socket.connect(nullptr)) << list;
  }
  SocketAddrList out;
  wirra_test::LogCapture log;
  EXPECT_FALSE(GetAddressInfo("gate;a.b.c.d.e:1;:80", out));
  EXPECT_EQ(log.Text().find("GetAddressInfo error="), std::string::npos);  // no resolver call
  EXPECT_TRUE(GetAddressInfo("127.0.0.1:80;127.0.0.2:81:82", out));
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].AddressText(), "127.0.0.2:81");
  const std::string text = log.Text();
  EXPECT_NE(text.find("GetAddressInfo socktype=1 hosts=127.0.0.1:80;127.0.0.2:81:82"),
            std::string::npos);
  EXPECT_NE(text.find("GetAddressInfo get item:host=127.0.0.2port=81"), std::string::npos);

  wirra_test::SilentPort silent;
  platform::net::Timings short_second;
  short_second.second_ms = 100;
  platform::net::ScopedTimings timings(short_second);
  socket.set_timeout(2);
  socket.sethost("127.0.0.1:" + std::to_string(silent.port()));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(socket.connect(nullptr));
  // A time-out of 2 with second_ms at 100 allows at least 200 ms before connect gives up on the
  // silent port.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_FALSE(SetSocketBlocking(-1, true));
}

}  // namespace
}  // namespace wirra
