// Parallel connect over POSIX sockets (non-blocking connect decided by
// SO_ERROR, poll, MSG_NOSIGNAL) and the request/reply exchange.
#include "wirra/utils/client_tcp_socket.h"

#include <netdb.h>

#include <cerrno>
#include <exception>

#include "common/url_utils.h"
#include "platform/net/connect.h"
#include "platform/net/socket_io.h"
#include "platform/net/timings.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// Bytes taken per receive call; a longer reply arrives over several passes of the read loop.
constexpr int kExchangeReadBytes = 2048;

// Empty text is not all digits, so an item with no port is dropped by UsableAddressItems.
bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The log lines' tail: "  loginid = <id>" for the login client, then the list.
std::string ExchangeTail(const ExchangeLogContext& context, const ClientTcpSocket& socket,
                         bool account_space) {
  std::string tail;
  // With account_space the tail still starts "  server addr" as the login lines do; without it
  // there is one space.
  if (context.loginid != nullptr) {
    tail = "  loginid = " + *context.loginid;
  } else if (account_space) {
    tail = " ";
  }
  return tail + " server addr = " + socket.hosts();
}

// The line of a failed mode switch, under SetSocketBlocking's name wherever
// the switch happened.
void LogBlockingFailure(bool blocking, int error) {
  WLOG_NAMED(kLogError, "SetSocketBlocking")
      << "SetSocketBlocking ioctlsocket fail blocking=" << (blocking ? "1" : "0")
      << " err=" << error;
}

}  // namespace

bool SetSocketBlocking(int sock, bool blocking) {
  if (sock == -1) return false;
  // errno is read before any logging can change it.
  if (platform::net::SetBlocking(sock, blocking)) return true;
  LogBlockingFailure(blocking, errno);
  return false;
}

void SetSocketTimeout(int sock, int32_t seconds) {
  // Negative seconds become 0 ms; otherwise each second is CurrentTimings().second_ms, so 5
  // seconds at 1000 ms per second is 5000 ms.
  const int ms = seconds < 0 ? 0 : seconds * platform::net::CurrentTimings().second_ms;
  if (!platform::net::SetSendTimeout(sock, ms)) {
    WLOG(ERROR) << "setsockopt SO_SNDTIMEO Error, sock=" << sock << " err=" << errno;
  }
  if (!platform::net::SetReceiveTimeout(sock, ms)) {
    WLOG(ERROR) << "setsockopt SO_RCVTIMEO Error, sock=" << sock << " err=" << errno;
  }
}

std::vector<HostPort> UsableAddressItems(std::string_view list) {
  std::vector<HostPort> items;
  while (!list.empty()) {
    // The last item has no ';', so list becomes empty and the loop ends; empty items such as those
    // in ";;" are skipped below.
    size_t cut = list.find(';');
    std::string_view item = list.substr(0, cut);
    list = cut == std::string_view::npos ? std::string_view() : list.substr(cut + 1);
    item = item.substr(0, 199);
    if (item.empty()) continue;

    // Example: "a.b:80:x" gives host "a.b" and port "80", with the text after the second ':'
    // ignored; "a.b" alone gets an empty port and is dropped.
    size_t colon = item.find(':');
    std::string host(item.substr(0, colon).substr(0, 199));
    std::string port;
    if (colon != std::string_view::npos) {
      std::string_view after = item.substr(colon + 1);
      port = std::string(after.substr(0, after.find(':')).substr(0, 19));
    }
    // An empty host is one empty label, which a dotted name never has.
    if (host.empty() || !common::IsDottedName(host.c_str()) || !AllDigits(port)) continue;
    items.push_back({std::move(host), std::move(port)});
  }
  return items;
}

bool GetAddressInfo(const char* list, SocketAddrList& out) {
  // out is cleared only after this check, so a null or empty list leaves it as it was.
  if (list == nullptr || *list == '\0') return false;
  out.clear();
  WLOG(INFO) << "GetAddressInfo socktype=" << 1 << " hosts=" << list;
  try {
    // One item failing to resolve is logged and skipped; an exception ends the loop, but addresses
    // already resolved stay in out.
    for (const HostPort& item : UsableAddressItems(list)) {
      int rc = platform::net::ResolveInto(item.host.c_str(), item.port.c_str(), SOCK_STREAM, out);
      if (rc != 0) {
        WLOG(ERROR) << "GetAddressInfo error=" << rc << "  errmsg=" << gai_strerror(rc)
                    << " host=" << item.host << " port=" << item.port;
        continue;
      }
      WLOG(INFO) << "GetAddressInfo get item:host=" << item.host << "port=" << item.port;
    }
  } catch (const std::exception& e) {
    WLOG(ERROR) << "Excption on GetAddressInfo msg=" << e.what();
  }
  return !out.empty();
}

ClientTcpSocket::~ClientTcpSocket() { close(); }

void ClientTcpSocket::sethost(std::string_view list) {
  m_hosts.assign(list);
  WLOG(INFO) << "ClientTcpSocket:sethost=" << m_hosts;
}

void ClientTcpSocket::CloseCandidates(SocketAddrList& candidates) {
  for (auto& c : candidates) c.Close();
  candidates.clear();
}

std::string ClientTcpSocket::ConnectedAddressText() const {
  return m_connected ? m_connected->AddressText() : std::string();
}

bool ClientTcpSocket::connect(const std::atomic<uint8_t>* cancel) {
  // An open connection is kept as is; nothing is resolved again.
  if (is_connected()) return true;
  SocketAddrList candidates;
  if (!GetAddressInfo(m_hosts.c_str(), candidates)) {
    WLOG(ERROR) << "ClientTcpSocket::connect GetAddressInfo fail, m_hosts=" << m_hosts;
    return false;
  }
  try {
    platform::net::ConnectRules rules;
    // The whole connect attempt is bounded by m_timeout seconds, 5 unless set_timeout changed it.
    rules.limit_ms = m_timeout * platform::net::CurrentTimings().second_ms;
    rules.cancel = cancel;
    SocketAddrItem chosen = platform::net::ConnectFirstReachable(
        candidates, rules, [](const platform::net::ConnectLog& log) {
          if (log.event == platform::net::ConnectEvent::kPollFailed) {
            WLOG_NAMED(kLogError, "ClientTcpSocket::connect")
                << "ClientTcpSocket::connect select error " << log.error;
          } else {
            LogBlockingFailure(log.blocking, log.error);
          }
        });
    // A handle of -1 means no candidate connected in time or the attempt was cancelled;
    // m_connected then stays empty and the result is false.
    if (chosen.sock != -1) {
      chosen.state = SocketAddrItem::kConnected;
      auto connected = std::make_unique<SocketAddrItem>(std::move(chosen));
      {
        // Set under the lock that Interrupt takes, so Interrupt sees either no connection or this
        // one.
        std::lock_guard<std::mutex> guard(m_interrupt_lock);
        m_connected = std::move(connected);
      }
      // The time-outs apply to every later send and receive on this socket.
      SetSocketTimeout(m_connected->sock, m_timeout);
      WLOG(INFO) << "ClientTcpSocket::connect success, m_sock =" << m_connected->sock
                 << " addrinfo=" << m_connected->AddressText();
    }
  } catch (const std::exception& e) {
    WLOG(ERROR) << "Excption on  ClientTcpSocket::connect msg=" << e.what();
    close();
  }
  // Closes the sockets of the candidates still in the list; the chosen one lives on in
  // m_connected.
  CloseCandidates(candidates);
  return is_connected();
}

int32_t ClientTcpSocket::send(const void* data, int32_t length) {
  if (!is_connected()) {
    WLOG(ERROR) << "ClientTcpSocket::send when not connected";
    return -1;
  }
  ssize_t n = platform::net::SendOnce(m_connected->sock, data,
                                      static_cast<size_t>(length < 0 ? 0 : length));
  if (n < 0) {
    WLOG(ERROR) << "ClientTcpSocket::send Error err=" << errno << " SendsendlenLen=" << length;
    close();
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t ClientTcpSocket::send_parts(const iovec* parts, size_t count, bool wait) {
  if (!is_connected()) {
    WLOG(ERROR) << "ClientTcpSocket::send when not connected";
    return -1;
  }
  const ssize_t n = platform::net::SendPartsOnce(m_connected->sock, parts, count, wait);
  if (n >= 0) return static_cast<int32_t>(n);
  // Without wait, a would-block error is no failure: 0 tells the caller nothing was taken, and the
  // connection stays open.
  if (!wait && platform::net::IsRetryable(errno)) return 0;
  size_t length = 0;
  // The total length is computed only for the log line.
  for (size_t i = 0; i < count; ++i) length += parts[i].iov_len;
  WLOG(ERROR) << "ClientTcpSocket::send Error err=" << errno << " SendsendlenLen=" << length;
  close();
  return -1;
}

int32_t ClientTcpSocket::receive(void* buffer, int32_t size) {
  if (!is_connected()) {
    WLOG(ERROR) << "ClientTcpSocket::receive when not connected";
    return -1;
  }
  ssize_t n = platform::net::ReceiveOnce(m_connected->sock, buffer,
                                         static_cast<size_t>(size < 0 ? 0 : size));
  if (n > 0) return static_cast<int32_t>(n);
  // The peer closed, so this side closes too, and is_connected is false afterwards.
  if (n == 0) {
    close();
    return 0;
  }
  WLOG(ERROR) << "ClientTcpSocket::receive Error:recv error GetLastErr=" << errno
              << "  addrinfo=" << m_connected->AddressText();
  close();
  return -1;
}

void ClientTcpSocket::close() {
  // The item leaves m_connected under the lock but is destroyed, releasing its socket, only when
  // closing goes out of scope after the lock is dropped; Interrupt already finds m_connected empty
  // by then.
  std::unique_ptr<SocketAddrItem> closing;
  {
    std::lock_guard<std::mutex> guard(m_interrupt_lock);
    closing = std::move(m_connected);
  }
}

void ClientTcpSocket::Interrupt() {
  std::lock_guard<std::mutex> guard(m_interrupt_lock);
  // shutdown rather than close: the handle stays valid and owned, the blocked call fails, and the
  // owning thread closes it later.
  if (m_connected != nullptr && m_connected->sock != -1) ::shutdown(m_connected->sock, SHUT_RDWR);
}

bool SendPacketAndReadReply(ClientTcpSocket& socket, PacketWriter& writer, PacketReader& reader,
                            const ExchangeLogContext& context) {
  // The lines carry the owner's name, as if it had logged them itself.
  const std::string function = std::string(context.owner) + "::SendPacketAndReadReply";
  // owner, with its trailing space, prefixes every line, so each reads as the owner's own.
  const std::string owner = function + " ";
  WLOG_NAMED(kLogTrace, function)
      << owner << "hosts=" << socket.hosts()
      << " bodylen=" << (writer.length() - static_cast<int32_t>(kNetPacketHeaderSize));
  if (!socket.is_connected()) {
    WLOG_NAMED(kLogError, function)
        << owner << "sock not connected" << ExchangeTail(context, socket, true);
    return false;
  }
  int32_t sent = socket.send(writer.data(), writer.length());
  // A short send counts as failure; the remainder is never sent.
  if (sent != writer.length()) {
    WLOG_NAMED(kLogError, function) << owner << "sndlen(" << sent << ")<>packet_length"
                                    << ExchangeTail(context, socket, true);
    return false;
  }
  uint8_t scratch[kExchangeReadBytes];
  for (;;) {
    // Each pass appends up to 2048 bytes; the loop ends only on a whole packet, an invalid one, or
    // a receive failure or time-out.
    int32_t received = socket.receive(scratch, sizeof(scratch));
    if (received <= 0) {
      WLOG_NAMED(kLogError, function) << owner << "receive fail rcvlen=" << received
                                      << ExchangeTail(context, socket, false);
      return false;
    }
    // Append failing is treated like an invalid packet.
    int32_t state = reader.Append(scratch, static_cast<uint32_t>(received))
                        ? reader.CheckComplete()
                        : PacketReader::kInvalid;
    if (state == PacketReader::kComplete) {
      WLOG_NAMED(kLogTrace, function) << owner << "recevie whole, return success rcvlen="
                                      << received << ExchangeTail(context, socket, false);
      return true;
    }
    if (state == PacketReader::kInvalid) {
      WLOG_NAMED(kLogError, function) << owner << "DECODE_RESULT_ERROR rcvlen=" << received
                                      << ExchangeTail(context, socket, false);
      return false;
    }
    // An incomplete packet leads to another receive; the socket's receive time-out bounds each
    // wait.
    WLOG_NAMED(kLogTrace, function)
        << owner << "recevie not whole, continue wait  bodylen=" << reader.BodyLengthOrMinusOne()
        << " rcvlen=" << received << ExchangeTail(context, socket, false);
  }
}

}  // namespace wirra
