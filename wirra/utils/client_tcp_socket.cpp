// Parallel connect over POSIX sockets (non-blocking connect decided by
// SO_ERROR, poll, MSG_NOSIGNAL) and the request/reply exchange.
#include "wirra/utils/client_tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "common/url_utils.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr int kPollStepMs = 100;
constexpr int64_t kGraceAfterWinnerMs = 800;
constexpr size_t kMaxWatched = 64;
constexpr int kReceiveBufferBytes = 2097152;
constexpr int kExchangeReadBytes = 2048;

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
  if (context.loginid != nullptr) {
    tail = "  loginid = " + *context.loginid;
  } else if (account_space) {
    tail = " ";
  }
  return tail + " server addr = " + socket.hosts();
}

}  // namespace

SocketAddrItem::~SocketAddrItem() { CloseSocket(); }

void SocketAddrItem::CloseSocket() {
  if (sock != -1) {
    ::close(sock);
    sock = -1;
  }
}

std::string SocketAddrItem::AddressText() const {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof(host));
    port = ntohs(a->sin_port);
  } else if (family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof(host));
    port = ntohs(a->sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

bool SetSocketBlocking(int sock, bool blocking) {
  if (sock == -1) return false;
  int flags = fcntl(sock, F_GETFL, 0);
  if (flags != -1) {
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (fcntl(sock, F_SETFL, flags) == 0) return true;
  }
  WLOG(ERROR) << "SetSocketBlocking ioctlsocket fail blocking=" << (blocking ? "1" : "0")
              << " err=" << errno;
  return false;
}

void SetSocketTimeout(int sock, int32_t seconds) {
  timeval tv = {};
  tv.tv_sec = seconds < 0 ? 0 : seconds;
  if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0) {
    WLOG(ERROR) << "setsockopt SO_SNDTIMEO Error, sock=" << sock << " err=" << errno;
  }
  if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0) {
    WLOG(ERROR) << "setsockopt SO_RCVTIMEO Error, sock=" << sock << " err=" << errno;
  }
}

bool GetAddressInfo(const char* list, SocketAddrList& out) {
  if (list == nullptr || *list == '\0') return false;
  out.clear();
  WLOG(INFO) << "GetAddressInfo socktype=" << 1 << " hosts=" << list;
  try {
    std::string_view rest(list);
    while (!rest.empty()) {
      size_t cut = rest.find(';');
      std::string_view item = rest.substr(0, cut);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
      item = item.substr(0, 199);
      if (item.empty()) continue;

      size_t colon = item.find(':');
      std::string host(item.substr(0, colon).substr(0, 199));
      std::string port;
      if (colon != std::string_view::npos) {
        std::string_view after = item.substr(colon + 1);
        port = std::string(after.substr(0, after.find(':')).substr(0, 19));
      }
      // An empty host is one empty label, which a dotted name never has.
      if (host.empty() || !common::IsDottedName(host.c_str()) || !AllDigits(port)) continue;

      addrinfo hints = {};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* answers = nullptr;
      int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &answers);
      if (rc != 0) {
        WLOG(ERROR) << "GetAddressInfo error=" << rc << "  errmsg=" << gai_strerror(rc)
                    << " host=" << host << " port=" << port;
        continue;
      }
      for (addrinfo* a = answers; a != nullptr; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
        auto item_out = std::make_unique<SocketAddrItem>();
        item_out->flags = a->ai_flags;
        item_out->family = a->ai_family;
        item_out->socktype = a->ai_socktype;
        item_out->protocol = a->ai_protocol;
        item_out->addrlen = static_cast<int32_t>(a->ai_addrlen);
        std::memcpy(&item_out->addr, a->ai_addr, a->ai_addrlen);
        out.push_back(std::move(item_out));
      }
      freeaddrinfo(answers);
      WLOG(INFO) << "GetAddressInfo get item:host=" << host << "port=" << port;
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
  for (auto& c : candidates) {
    if (c) c->CloseSocket();
  }
  candidates.clear();
}

std::string ClientTcpSocket::ConnectedAddressText() const {
  return m_connected ? m_connected->AddressText() : std::string();
}

bool ClientTcpSocket::connect(const std::atomic<uint8_t>* cancel) {
  if (is_connected()) return true;
  SocketAddrList candidates;
  if (!GetAddressInfo(m_hosts.c_str(), candidates)) {
    WLOG(ERROR) << "ClientTcpSocket::connect GetAddressInfo fail, m_hosts=" << m_hosts;
    return false;
  }
  auto cancelled = [cancel] { return cancel != nullptr && cancel->load() != 0; };
  try {
    const int64_t limit = int64_t{m_timeout} * 1000;
    SocketAddrItem* chosen = nullptr;

    for (auto& c : candidates) {
      c->sock = ::socket(c->family, c->socktype | SOCK_CLOEXEC, c->protocol);
      if (c->sock == -1) {
        c->state = SocketAddrItem::kFailed;
        continue;
      }
      if (!SetSocketBlocking(c->sock, false)) {
        c->state = SocketAddrItem::kFailed;
        c->CloseSocket();
        continue;
      }
      int rc = ::connect(c->sock, reinterpret_cast<const sockaddr*>(&c->addr),
                         static_cast<socklen_t>(c->addrlen));
      if (rc == 0) {
        c->state = SocketAddrItem::kConnected;
        chosen = c.get();
      } else if (errno != EINPROGRESS && errno != EINTR) {
        // Refused or unreachable at once: a closed socket would poll as
        // ready with no error left to read, so it is decided here.
        c->state = SocketAddrItem::kFailed;
        c->CloseSocket();
      }
    }

    if (chosen == nullptr && limit >= 0) {
      const auto start = std::chrono::steady_clock::now();
      auto elapsed_ms = [start] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - start)
            .count();
      };
      int64_t chosen_at = 0;
      SocketAddrItem* first = candidates.front().get();
      std::vector<pollfd> fds;
      std::vector<SocketAddrItem*> watched;
      for (;;) {
        if (cancelled()) break;
        fds.clear();
        watched.clear();
        for (auto& c : candidates) {
          if (c->sock == -1 || c->state != SocketAddrItem::kUndecided) continue;
          if (fds.size() >= kMaxWatched) break;
          fds.push_back(pollfd{c->sock, POLLOUT, 0});
          watched.push_back(c.get());
        }
        if (fds.empty() && chosen == nullptr) break;
        int ready = fds.empty() ? 0 : ::poll(fds.data(), fds.size(), kPollStepMs);
        if (ready < 0 && errno != EINTR) {
          WLOG(ERROR) << "ClientTcpSocket::connect select error " << errno;
          break;
        }
        if (fds.empty()) {
          // Only the winner is left open: wait out the rest of the grace.
          struct timespec step = {0, kPollStepMs * 1000000L};
          nanosleep(&step, nullptr);
        }
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
          if ((fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) == 0) continue;
          SocketAddrItem* c = watched[i];
          int error = 0;
          socklen_t len = sizeof(error);
          if (getsockopt(c->sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
          if (error != 0 || (fds[i].revents & POLLOUT) == 0) {
            c->state = SocketAddrItem::kFailed;
            ::shutdown(c->sock, SHUT_RDWR);
            c->CloseSocket();
          } else {
            c->state = SocketAddrItem::kConnected;
            if (chosen == nullptr) {
              chosen = c;
              chosen_at = elapsed_ms();
            }
          }
        }
        const int64_t now = elapsed_ms();
        if (chosen != nullptr && (chosen == first || first->state == SocketAddrItem::kFailed)) {
          break;
        }
        if (chosen != nullptr && now - chosen_at >= kGraceAfterWinnerMs) break;
        if (now > limit) break;
      }
    }

    if (chosen != nullptr) {
      auto item = std::make_unique<SocketAddrItem>();
      item->sock = chosen->sock;
      chosen->sock = -1;
      item->state = SocketAddrItem::kConnected;
      item->flags = chosen->flags;
      item->family = chosen->family;
      item->socktype = chosen->socktype;
      item->protocol = chosen->protocol;
      item->addrlen = chosen->addrlen;
      item->addr = chosen->addr;
      m_connected = std::move(item);
      int size = kReceiveBufferBytes;
      setsockopt(m_connected->sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
      SetSocketBlocking(m_connected->sock, true);
      SetSocketTimeout(m_connected->sock, m_timeout);
      WLOG(INFO) << "ClientTcpSocket::connect success, m_sock =" << m_connected->sock
                 << " addrinfo=" << m_connected->AddressText();
    }
  } catch (const std::exception& e) {
    WLOG(ERROR) << "Excption on  ClientTcpSocket::connect msg=" << e.what();
    close();
  }
  CloseCandidates(candidates);
  return is_connected();
}

int32_t ClientTcpSocket::send(const void* data, int32_t length) {
  if (!is_connected()) {
    WLOG(ERROR) << "ClientTcpSocket::send when not connected";
    return -1;
  }
  ssize_t n;
  do {
    n = ::send(m_connected->sock, data, static_cast<size_t>(length < 0 ? 0 : length),
               MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    WLOG(ERROR) << "ClientTcpSocket::send Error err=" << errno << " SendsendlenLen=" << length;
    close();
    return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t ClientTcpSocket::receive(void* buffer, int32_t size) {
  if (!is_connected()) {
    WLOG(ERROR) << "ClientTcpSocket::receive when not connected";
    return -1;
  }
  ssize_t n;
  do {
    n = ::recv(m_connected->sock, buffer, static_cast<size_t>(size < 0 ? 0 : size), 0);
  } while (n < 0 && errno == EINTR);
  if (n > 0) return static_cast<int32_t>(n);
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
  if (!m_connected) return;
  if (m_connected->sock != -1) ::shutdown(m_connected->sock, SHUT_RD);
  m_connected.reset();
}

bool SendPacketAndReadReply(ClientTcpSocket& socket, PacketWriter& writer, PacketReader& reader,
                            const ExchangeLogContext& context) {
  // The lines carry the owner's name, as if it had logged them itself.
  const std::string function = std::string(context.owner) + "::SendPacketAndReadReply";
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
  if (sent != writer.length()) {
    WLOG_NAMED(kLogError, function) << owner << "sndlen(" << sent << ")<>packet_length"
                                    << ExchangeTail(context, socket, true);
    return false;
  }
  uint8_t scratch[kExchangeReadBytes];
  for (;;) {
    int32_t received = socket.receive(scratch, sizeof(scratch));
    if (received <= 0) {
      WLOG_NAMED(kLogError, function) << owner << "receive fail rcvlen=" << received
                                      << ExchangeTail(context, socket, false);
      return false;
    }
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
    WLOG_NAMED(kLogTrace, function)
        << owner << "recevie not whole, continue wait  bodylen=" << reader.BodyLengthOrMinusOne()
        << " rcvlen=" << received << ExchangeTail(context, socket, false);
  }
}

}  // namespace wirra
