// Address resolution and the UDP and TCP client sockets.
#include "net_layer/talvo/sockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "common/text_utils.h"
#include "net_layer/talvo/debug_log.h"
#include "net_layer/talvo/text_utils.h"
#include "net_layer/talvo/user_folders.h"
#include "platform/clock/clock.h"

namespace talvo {

namespace {

// Negative descriptors are ignored. The read side is shut down before the close.
void CloseSocket(int sock) {
  if (sock < 0) return;
  ::shutdown(sock, SHUT_RD);
  ::close(sock);
}

// Compares only family, port and address. Families other than IPv4 and IPv6 never match, so
// datagrams from them are treated as coming from another address.
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET) {
    const auto& x = reinterpret_cast<const sockaddr_in&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in&>(b);
    return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
  }
  if (a.ss_family == AF_INET6) {
    const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
    const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
    return x.sin6_port == y.sin6_port &&
           std::memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
  }
  return false;
}

// These errors mean retry rather than failure: a signal, or no data or buffer space on a
// non-blocking or timed socket.
bool Interrupted(int error) {
  return error == EINTR || error == EAGAIN || error == EWOULDBLOCK;
}

}  // namespace

// ---- SocketAddrItem ----

SocketAddrItem::SocketAddrItem(SocketAddrItem&& other) noexcept { *this = std::move(other); }

// Closes any socket already held, then takes the other's. The other is left with -1, so its
// destructor closes nothing.
SocketAddrItem& SocketAddrItem::operator=(SocketAddrItem&& other) noexcept {
  if (this != &other) {
    Close();
    sock = other.sock;
    other.sock = -1;
    state = other.state;
    family = other.family;
    socktype = other.socktype;
    protocol = other.protocol;
    addrlen = other.addrlen;
    addr = other.addr;
  }
  return *this;
}

SocketAddrItem::~SocketAddrItem() { Close(); }

void SocketAddrItem::Close() {
  CloseSocket(sock);
  sock = -1;
}

std::string SocketAddrItem::Describe() const {
  // Addresses of an unknown family are described as "?:0".
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (addr.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(addr);
    inet_ntop(AF_INET, &in.sin_addr, host, sizeof host);
    port = ntohs(in.sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto& in = reinterpret_cast<const sockaddr_in6&>(addr);
    inet_ntop(AF_INET6, &in.sin6_addr, host, sizeof host);
    port = ntohs(in.sin6_port);
  }
  return std::string(host) + ":" + std::to_string(port);
}

// ---- Resolution ----

bool GetAddressInfo(int socktype, const char* hosts, std::vector<SocketAddrItem>& out) {
  // A null or empty list returns false without touching out; otherwise out is cleared first.
  // Entries are separated by ";" and each is split at ":" into host and port. An entry is skipped
  // when its host fails IsHostName, its port is not all digits, or it does not resolve.
  if (hosts == nullptr || *hosts == '\0') return false;
  out.clear();
  LogMessage("GetAddressInfo socktype=%d  hosts=%s", socktype, hosts);
  try {
    const char* cursor = hosts;
    char entry[200];
    while (GetNextToken(&cursor, ";", entry, sizeof entry) != nullptr) {
      char host[200];
      char port[20];
      SplitAt(entry, true, false, ":", host, sizeof host);
      SplitAt(entry, false, false, ":", port, sizeof port);
      if (!IsHostName(host) || !common::IsAllDigits(port)) continue;
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      // Any socktype other than kSockTypeTcp asks for datagram addresses; ClientUdpSocket passes
      // 0.
      hints.ai_socktype = socktype == kSockTypeTcp ? SOCK_STREAM : SOCK_DGRAM;
      addrinfo* result = nullptr;
      int rc = ::getaddrinfo(host, port, &hints, &result);
      if (rc != 0) {
        LogMessage("GetAddressInfo error(%d):%s  host:%s  port:%s", rc, gai_strerror(rc), host,
                   port);
        continue;
      }
      for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        // Addresses that would not fit sockaddr_storage are skipped, so the copy below stays in
        // bounds.
        if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
        SocketAddrItem item;
        item.family = ai->ai_family;
        item.socktype = ai->ai_socktype;
        item.protocol = ai->ai_protocol;
        item.addrlen = ai->ai_addrlen;
        std::memcpy(&item.addr, ai->ai_addr, ai->ai_addrlen);
        out.push_back(std::move(item));
        LogMessage("GetAddressInfo get item:host=%s  port=%s", host, port);
      }
      ::freeaddrinfo(result);
    }
  } catch (const std::exception& e) {
    LogMessage("Excption on GetAddressInfo msg=%s ", e.what());
  }
  // True when at least one address resolved.
  return !out.empty();
}

bool SetSocketBlocking(int sock, bool blocking) {
  if (sock < 0) return false;
  // Only O_NONBLOCK is changed; the other file status flags are kept.
  int flags = ::fcntl(sock, F_GETFL, 0);
  if (flags < 0 ||
      ::fcntl(sock, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) != 0) {
    LogMessage(" SetSocketBlocking ioctlsocket fail blocking=%s error=%d", BoolStr(blocking),
               errno);
    return false;
  }
  return true;
}

// ---- ClientUdpSocket ----

void ClientUdpSocket::sethost(const char* hosts) {
  m_hosts = NullToEmpty(hosts);
  LogMessage("ClientUdpSocket:sethost:%s", m_hosts.c_str());
}

void ClientUdpSocket::close() { m_bound.Close(); }

int ClientUdpSocket::localPort() const {
  if (m_bound.sock < 0) return 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(m_bound.sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  // Any family other than IPv4 is read as IPv6.
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
}

// Returns 0 if already connected, the length of the first reply on success, and -1 otherwise.
int ClientUdpSocket::connect(const uint8_t* probe, int probe_length, uint8_t* reply,
                             int reply_size, const std::atomic<bool>* stop, int limit_ms) {
  if (connected()) return 0;
  try {
    std::vector<SocketAddrItem> items;
    if (!GetAddressInfo(0, m_hosts.c_str(), items)) return -1;
    constexpr int kRoundMs = 3500;
    int result = -1;
    // Up to three rounds of 3500 ms, each started only while its start time is under limit_ms.
    // Example: a limit of 8000 allows rounds at 0, 3500 and 7000, while 5000 allows two.
    for (int round = 0; round < 3 && round * kRoundMs < limit_ms; ++round) {
      if (stop != nullptr && stop->load()) break;
      LogMessage(" ClientUdpSocket::connect trytime=%d  escape_m_time=%d", round,
                 round * kRoundMs);
      result = tryConnect(items, probe, probe_length, reply, reply_size, stop, kRoundMs);
      if (result > 0) break;
    }
    // The resolved sockets are closed whatever the outcome. The winner was moved out, so its
    // socket stays open in m_bound.
    for (auto& item : items) item.Close();
    return result > 0 ? result : -1;
  } catch (const std::exception& e) {
    LogMessage("Excption on ClientUdpSocket::connect msg=%s ", e.what());
    return -1;
  }
}

int ClientUdpSocket::tryConnect(std::vector<SocketAddrItem>& items, const uint8_t* probe,
                                int probe_length, uint8_t* reply, int reply_size,
                                const std::atomic<bool>* stop, int wait_ms) {
  close();
  int made = 0;
  for (auto& item : items) {
    item.Close();
    // One socket is opened per resolved address and each is sent the probe, so every address races
    // for the first reply.
    item.sock = ::socket(item.family, item.socktype | SOCK_CLOEXEC, item.protocol);
    if (item.sock < 0) continue;
    ++made;
    // Unconnected UDP sockets on Linux report no ICMP port-unreachable errors.
    LogMessage(" ClientUdpSocket::tryConnect create sock=%d sendto", item.sock);
    ::sendto(item.sock, probe, size_t(probe_length), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&item.addr), item.addrlen);
  }
  // Returns -1 when no socket could be created.
  if (made == 0) return -1;

  // The wait is bounded by the clock, so datagrams from strangers cannot
  // stretch it.
  uint64_t start = platform::TickCount64();
  while (platform::TickCount64() - start < uint64_t(wait_ms)) {
    if (stop != nullptr && stop->load()) break;
    std::vector<pollfd> fds;
    std::vector<SocketAddrItem*> owners;
    for (auto& item : items) {
      // At most 64 sockets are polled per pass, in 100 ms slices.
      if (item.sock >= 0 && fds.size() < 64) {
        fds.push_back({item.sock, POLLIN, 0});
        owners.push_back(&item);
      }
    }
    if (fds.empty()) break;
    int ready = ::poll(fds.data(), fds.size(), 100);
    if (ready < 0) {
      if (errno == EINTR) continue;
      LogMessage("ClientUdpSocket::tryConnect select error ");
      break;
    }
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      SocketAddrItem* item = owners[i];
      sockaddr_storage from{};
      socklen_t from_len = sizeof from;
      ssize_t n = ::recvfrom(item->sock, reply, size_t(reply_size), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (Interrupted(errno)) continue;
        LogMessage("ClientUdpSocket::tryConnect recvfrom  error,rcvlen=%d, error=%d  addrinfo:%s ",
                   int(n), errno, item->Describe().c_str());
        // A receive error closes only that address's socket; the others keep waiting.
        item->Close();
        continue;
      }
      // A reply from any other address is ignored, and that socket keeps waiting.
      if (!SameAddress(from, item->addr)) {
        LogMessage("ClientUdpSocket::tryConnect recvfrom  svraddr not equal,rcvlen=%d, addrinfo:%s ",
                   int(n), item->Describe().c_str());
        continue;
      }
      // The first matching reply wins. Its socket moves into m_bound with a 1 MiB receive buffer
      // requested, the rest are closed, and the reply's length is returned.
      m_bound = std::move(*item);
      int size = 1 << 20;
      ::setsockopt(m_bound.sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      LogMessage("ClientUdpSocket::tryConnect success,  m_sock=%d  addrinfo:%s ", m_bound.sock,
                 m_bound.Describe().c_str());
      for (auto& other : items) other.Close();
      return int(n);
    }
  }
  for (auto& item : items) item.Close();
  return -1;
}

// Returns the bytes sent. A send error closes the bound socket and returns -1.
int ClientUdpSocket::send(const uint8_t* packet, int length) {
  if (!connected()) {
    LogMessage("ClientUdpSocket::send when not connected ");
    return -1;
  }
  ssize_t n = ::sendto(m_bound.sock, packet, size_t(length), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&m_bound.addr), m_bound.addrlen);
  if (n < 0) {
    LogMessage("ClientUdpSocket::send error=%d", errno);
    close();
    return -1;
  }
  return int(n);
}

int ClientUdpSocket::receive(uint8_t* buffer, int size, int wait_ms) {
  if (!connected()) {
    LogMessage("ClientUdpSocket::receive when not connected ");
    return -1;
  }
  // A wait of zero or less becomes 100 ms.
  if (wait_ms <= 0) wait_ms = 100;
  pollfd fd{m_bound.sock, POLLIN, 0};
  int ready = ::poll(&fd, 1, wait_ms);
  // A result of 0 means nothing usable arrived: a timeout, an interrupt, or a datagram from
  // another address. A result of -1 means the socket was closed on error.
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) {
    close();
    return -1;
  }
  m_from_len = sizeof m_from;
  ssize_t n = ::recvfrom(m_bound.sock, buffer, size_t(size), 0,
                         reinterpret_cast<sockaddr*>(&m_from), &m_from_len);
  if (n < 0) {
    if (Interrupted(errno)) return 0;
    LogMessage("ClientUdpSocket::receive  error,rcvlen=%d, error=%d  addrinfo:%s ", int(n), errno,
               m_bound.Describe().c_str());
    close();
    return -1;
  }
  if (!SameAddress(m_from, m_bound.addr)) {
    LogMessage("ClientUdpSocket::receive  svraddr not equal,rcvlen=%d, addrinfo:%s ", int(n),
               m_bound.Describe().c_str());
    return 0;
  }
  return int(n);
}

int ClientUdpSocket::receiveBlock(uint8_t* buffer, int size, const std::atomic<bool>* stop) {
  if (!connected()) {
    LogMessage("ClientUdpSocket::receiveBlock when not connected ");
    return -1;
  }
  int result = 0;
  uint64_t start = platform::TickCount64();
  // Receives in 100 ms slices until a nonzero result, for at most 35 slices or 3500 ms on the
  // clock, whichever ends first. A stop flag ends the wait early with the last result.
  for (int counted = 0; counted < 3500 && platform::TickCount64() - start < 3500;
       counted += 100) {
    if (stop != nullptr && stop->load()) break;
    result = receive(buffer, size, 100);
    if (result != 0) break;
  }
  return result;
}

// ---- ClientTcpSocket ----

void ClientTcpSocket::sethost(const char* hosts) {
  m_hosts = NullToEmpty(hosts);
  LogMessage("ClientTcpSocket:sethost:%s", m_hosts.c_str());
}

void ClientTcpSocket::close() { m_conn.Close(); }

bool ClientTcpSocket::connect(bool prefer_first) {
  if (connected()) return true;
  std::vector<SocketAddrItem> items;
  try {
    if (!GetAddressInfo(kSockTypeTcp, m_hosts.c_str(), items)) return false;
    // Connects to every resolved address without blocking; state 0 is pending, 1 connected and 2
    // failed.
    int chosen = -1;
    for (size_t i = 0; i < items.size(); ++i) {
      SocketAddrItem& item = items[i];
      item.sock = ::socket(item.family, item.socktype | SOCK_CLOEXEC, item.protocol);
      if (item.sock < 0 || !SetSocketBlocking(item.sock, false)) {
        item.state = 2;
        item.Close();
        continue;
      }
      // An immediate success is taken at once, and the addresses after it are not tried.
      if (::connect(item.sock, reinterpret_cast<const sockaddr*>(&item.addr), item.addrlen) == 0) {
        item.state = 1;
        chosen = int(i);
        break;
      }
      if (errno != EINPROGRESS) {
        item.state = 2;
        item.Close();
      }
    }
    if (chosen < 0) {
      uint64_t start = platform::TickCount64();
      uint64_t chosen_at = 0;
      // Pending connects are polled for writability for up to 3000 ms. A socket that turns
      // writable with SO_ERROR zero counts as connected.
      while (platform::TickCount64() - start < 3000) {
        std::vector<pollfd> fds;
        std::vector<size_t> index;
        for (size_t i = 0; i < items.size(); ++i) {
          if (items[i].sock >= 0 && items[i].state == 0) {
            fds.push_back({items[i].sock, POLLOUT, 0});
            index.push_back(i);
          }
        }
        if (fds.empty()) break;
        int ready = ::poll(fds.data(), fds.size(), 100);
        if (ready < 0) {
          if (errno == EINTR) continue;
          LogMessage("ClientTcpSocket::connect select error ");
          break;
        }
        for (size_t k = 0; k < fds.size(); ++k) {
          if (fds[k].revents == 0) continue;
          SocketAddrItem& item = items[index[k]];
          int error = 0;
          socklen_t len = sizeof error;
          if (::getsockopt(item.sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            item.state = 2;
            item.Close();
            continue;
          }
          item.state = 1;
          if (chosen < 0) {
            chosen = int(index[k]);
            chosen_at = platform::TickCount64();
          }
        }
        // With prefer_first, the first address gets up to 800 ms more after another one connects,
        // unless it has already failed. Example: item 2 connects at 300 ms; if item 0 connects by
        // 1100 ms it is used, otherwise item 2 is.
        if (chosen >= 0) {
          if (chosen == 0 || items[0].state == 2 || !prefer_first) break;
          if (items[0].state == 1) {
            chosen = 0;
            break;
          }
          if (platform::TickCount64() - chosen_at >= 800) break;
        }
      }
    }
    if (chosen < 0) {
      for (auto& item : items) item.Close();
      return false;
    }
    // The winner moves into m_conn and goes back to blocking mode with a 2 MiB receive buffer
    // requested; the other sockets are closed.
    m_conn = std::move(items[size_t(chosen)]);
    int size = 2 << 20;
    ::setsockopt(m_conn.sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    SetSocketBlocking(m_conn.sock, true);
    // A blocking send wakes up every 200 ms, so a stop or a stalled peer
    // can end it (see send).
    timeval step{0, 200 * 1000};
    ::setsockopt(m_conn.sock, SOL_SOCKET, SO_SNDTIMEO, &step, sizeof step);
    LogMessage("ClientTcpSocket::connect success, m_sock = %d addrinfo:%s ", m_conn.sock,
               m_conn.Describe().c_str());
    for (auto& item : items) item.Close();
    return true;
  } catch (const std::exception& e) {
    LogMessage("Excption on  ClientTcpSocket::connect msg=%s ", e.what());
    for (auto& item : items) item.Close();
    close();
    return false;
  }
}

// Loops until every byte is sent and then returns length. A send that times out or is interrupted
// retries after 1 ms, unless the stop flag is set or no byte has gone out for more than
// m_send_stall_ms (0 turns that limit off). In those cases, as on any other error, the connection
// is closed and -1 returned.
int ClientTcpSocket::send(const uint8_t* data, int length) {
  if (!connected()) {
    LogMessage("ClientTcpSocket::send when not connected ");
    return -1;
  }
  int sent = 0;
  uint64_t progress_at = platform::TickCount64();
  while (sent < length) {
    ssize_t n = ::send(m_conn.sock, data + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (n < 0) {
      if (Interrupted(errno)) {
        bool stopped = m_send_stop != nullptr && m_send_stop->load() != 0;
        bool stalled = m_send_stall_ms > 0 &&
                       platform::TickCount64() - progress_at > uint64_t(m_send_stall_ms);
        if (stopped || stalled) {
          LogMessage("ClientTcpSocket::send %s, sent=%d of %d addrinfo:%s ",
                     stopped ? "stopped" : "stalled", sent, length, m_conn.Describe().c_str());
          close();
          return -1;
        }
        platform::SleepMs(1);
        continue;
      }
      LogMessage("ClientTcpSocket::send Error SendsendlenLen=%d   GetLastErr=%d", length, errno);
      close();
      return -1;
    }
    sent += int(n);
    progress_at = platform::TickCount64();
  }
  return sent;
}

int ClientTcpSocket::receive(uint8_t* buffer, int size, int wait_ms) {
  if (!connected()) return -1;
  // A null or empty buffer returns 0 without reading.
  if (buffer == nullptr || size <= 0) return 0;
  if (wait_ms <= 0) wait_ms = 100;
  pollfd fd{m_conn.sock, POLLIN, 0};
  int ready = ::poll(&fd, 1, wait_ms);
  if (ready == 0 || (ready < 0 && errno == EINTR)) return 0;
  if (ready < 0) {
    LogMessage("ClientTcpSocket::receive Error: select error addrinfo:%s ",
               m_conn.Describe().c_str());
    close();
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(m_conn.sock, buffer, size_t(size), 0);
    // Returns what one recv delivers, which can be less than size.
    if (n > 0) return int(n);
    if (n == 0) {
      // The peer closed: report it, so no wait goes on for a reply.
      LogMessage("ClientTcpSocket::receive peer closed addrinfo:%s ", m_conn.Describe().c_str());
      close();
      return -1;
    }
    if (Interrupted(errno)) {
      platform::SleepMs(1);
      continue;
    }
    LogMessage("ClientTcpSocket::receive Error:recv error GetLastErr:%d  addrinfo:%s  ", errno,
               m_conn.Describe().c_str());
    close();
    return -1;
  }
}

}  // namespace talvo
