// ClientTcpSocket: a blocking TCP client that connects to every address of a
// "host:port;host:port" list in parallel, and the one-packet request/reply
// exchange that the login, account and file-server clients share.
#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/address.h"

namespace wirra {

class PacketWriter;
class PacketReader;

// One resolved address; owns its socket while the handle is not -1.
using SocketAddrItem = platform::net::SocketAddrItem;
using SocketAddrList = std::vector<SocketAddrItem>;

// Non-blocking or blocking mode; false for -1 or when the system refuses.
bool SetSocketBlocking(int sock, bool blocking);
// Send and receive time-outs of the given seconds.
void SetSocketTimeout(int sock, int32_t seconds);
// The usable items of a "host:port;host:port" list, in list order: items
// cut to 199 bytes, the host before the first ':' (a dotted name of at most
// four labels), the port up to the next ':' (at most 19 bytes, all digits).
struct HostPort {
  std::string host;
  std::string port;
};
std::vector<HostPort> UsableAddressItems(std::string_view list);
// Resolves every usable item of the list, in list order. True when out holds
// at least one address; the other items are skipped unresolved.
bool GetAddressInfo(const char* list, SocketAddrList& out);

class ClientTcpSocket {
 public:
  ClientTcpSocket() = default;
  virtual ~ClientTcpSocket();
  ClientTcpSocket(const ClientTcpSocket&) = delete;
  ClientTcpSocket& operator=(const ClientTcpSocket&) = delete;

  void sethost(std::string_view list);
  // True when a connection is open afterwards. Every address is tried at
  // once; the first to connect wins, the first address of the list without
  // waiting, any other after the first address failed or after 800 ms.
  // cancel (may be null) is read once per 100 ms polling pass. Virtual, as
  // the clients' exchanges are: a scripted server stands in for the network
  // in the fuzz targets.
  virtual bool connect(const std::atomic<uint8_t>* cancel);
  // One send call: the count taken, or -1 (the connection is then closed).
  int32_t send(const void* data, int32_t length);
  // One gathering send call of the parts in order: the count taken, or -1
  // (the connection is then closed). Without wait it takes only what fits
  // now, 0 when nothing does; with wait it blocks as send does.
  int32_t send_parts(const iovec* parts, size_t count, bool wait);
  // One receive call: > 0 bytes, 0 when the peer closed, -1 on failure or
  // time-out; on 0 and -1 the connection is closed.
  int32_t receive(void* buffer, int32_t size);
  void close();
  // From another thread: cuts the open connection, so that a send or
  // receive blocked on it ends now as a failure. Its owner still closes it.
  void Interrupt();

  bool is_connected() const { return m_connected != nullptr && m_connected->sock != -1; }
  int socket_handle() const { return is_connected() ? m_connected->sock : -1; }
  std::string ConnectedAddressText() const;
  const std::string& hosts() const { return m_hosts; }
  int32_t timeout() const { return m_timeout; }
  void set_timeout(int32_t seconds) { m_timeout = seconds; }

  static void CloseCandidates(SocketAddrList& candidates);

 protected:
  std::string m_hosts;
  int32_t m_timeout = 5;  // seconds: connect, send and receive
  std::unique_ptr<SocketAddrItem> m_connected;
  // Held while the connected socket is set or closed, and by Interrupt, so
  // that Interrupt never reaches a handle the system gave out again.
  std::mutex m_interrupt_lock;
};

// Who runs an exchange, for its log lines: "ClientLogin" lines carry the
// loginid, "ClientAccountBusiness" lines do not.
struct ExchangeLogContext {
  const char* owner;
  const std::string* loginid;  // null: no loginid in the lines
};

// Sends the writer's packet and gathers the reply into the reader until one
// whole packet is present. False on any failure, with its log line.
bool SendPacketAndReadReply(ClientTcpSocket& socket, PacketWriter& writer, PacketReader& reader,
                            const ExchangeLogContext& context);

}  // namespace wirra
