// Address resolution and the UDP and TCP client sockets, over the network
// layer's resolver, parallel connect and socket calls.
#include "net_layer/talvo/core/sockets.h"

#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "platform/clock/clock.h"
#include "platform/net/connect.h"
#include "platform/net/socket_io.h"
#include "platform/net/timings.h"

namespace talvo {

namespace {

// Probe rounds of a UDP connect, at most.
constexpr int kUdpProbeRounds = 3;

// Used both by SetSocketBlocking and by the TCP connect log callback.
void LogBlockingFailure(bool blocking, int error) {
  LogMessage(" SetSocketBlocking ioctlsocket fail blocking=%s error=%d", BoolStr(blocking), error);
}

}  // namespace

// ---- Resolution ----

bool GetAddressInfo(int socktype, const char* hosts, std::vector<SocketAddrItem>& out) {
  // A null or empty hosts value returns false without touching out; otherwise out is cleared
  // before any entry is resolved.
  if (hosts == nullptr || *hosts == '\0') return false;
  out.clear();
  LogMessage("GetAddressInfo socktype=%d  hosts=%s", socktype, hosts);
  try {
    const char* cursor = hosts;
    char entry[200];
    // hosts is a ";"-separated list of "host:port" entries, such as "h1:80;h2:81". An entry with a
    // bad host or a non-numeric port is skipped without a log line. A failed resolution is logged
    // and skipped. The addresses of all entries are collected in out.
    while (GetNextToken(&cursor, ";", entry, sizeof entry) != nullptr) {
      char host[200];
      char port[20];
      SplitAt(entry, true, false, ":", host, sizeof host);
      SplitAt(entry, false, false, ":", port, sizeof port);
      if (!IsHostName(host) || !common::IsAllDigits(port)) continue;
      size_t before = out.size();
      int rc = platform::net::ResolveInto(host, port,
                                          socktype == kSockTypeTcp ? SOCK_STREAM : SOCK_DGRAM, out);
      if (rc != 0) {
        LogMessage("GetAddressInfo error(%d):%s  host:%s  port:%s", rc, gai_strerror(rc), host,
                   port);
        continue;
      }
      // One log line is written for each address the entry added.
      for (size_t i = before; i < out.size(); ++i) {
        LogMessage("GetAddressInfo get item:host=%s  port=%s", host, port);
      }
    }
  } catch (const std::exception& e) {
    // The exception is swallowed, and whatever was resolved before it is still returned.
    LogMessage("Excption on GetAddressInfo msg=%s ", e.what());
  }
  return !out.empty();
}

bool SetSocketBlocking(int sock, bool blocking) {
  if (sock < 0) return false;
  if (!platform::net::SetBlocking(sock, blocking)) {
    LogBlockingFailure(blocking, errno);
    return false;
  }
  return true;
}

// ---- ClientUdpSocket ----

void ClientUdpSocket::sethost(const char* hosts) {
  // Only the text is stored; it is resolved on each connect.
  m_hosts = NullToEmpty(hosts);
  LogMessage("ClientUdpSocket:sethost:%s", m_hosts.c_str());
}

void ClientUdpSocket::close() { m_bound.Close(); }

// Returns 0 when unbound or when getsockname fails. Any family other than AF_INET is read as IPv6.
int ClientUdpSocket::localPort() const {
  if (m_bound.sock < 0) return 0;
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(m_bound.sock, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port);
  return ntohs(reinterpret_cast<sockaddr_in6&>(local).sin6_port);
}

// Returns the length of the first server reply, 0 when already connected, and -1 otherwise.
// Passing socktype 0 resolves datagram addresses. A round runs only while round * round_ms <
// limit_ms: with round_ms 1000, a limit of 1500 allows rounds 0 and 1, and a limit of 2500 allows
// all three.
int ClientUdpSocket::connect(const uint8_t* probe, int probe_length, uint8_t* reply,
                             int reply_size, const std::atomic<bool>* stop, int limit_ms) {
  if (connected()) return 0;
  try {
    std::vector<SocketAddrItem> items;
    if (!GetAddressInfo(0, m_hosts.c_str(), items)) return -1;
    const int round_ms = platform::net::CurrentTimings().udp_round_ms;
    int result = -1;
    for (int round = 0; round < kUdpProbeRounds && int64_t(round) * round_ms < limit_ms;
         ++round) {
      if (stop != nullptr && stop->load()) break;
      LogMessage(" ClientUdpSocket::connect trytime=%d  escape_m_time=%d", round,
                 round * round_ms);
      result = tryConnect(items, probe, probe_length, reply, reply_size, stop, round_ms);
      if (result > 0) break;
    }
    // Every socket that was not bound is closed, whether or not a round succeeded.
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
  // Any earlier bound socket is dropped. Each address then gets a fresh socket and one probe, and
  // the result of sendto is not checked.
  close();
  int made = 0;
  for (auto& item : items) {
    item.Close();
    item.sock = ::socket(item.family, item.socktype | SOCK_CLOEXEC, item.protocol);
    if (item.sock < 0) continue;
    ++made;
    // Unconnected UDP sockets on Linux report no ICMP port-unreachable errors.
    LogMessage(" ClientUdpSocket::tryConnect create sock=%d sendto", item.sock);
    ::sendto(item.sock, probe, size_t(probe_length), MSG_NOSIGNAL,
             reinterpret_cast<const sockaddr*>(&item.addr), item.addrlen);
  }
  // If no socket could be created there is nothing to wait on.
  if (made == 0) return -1;

  // The wait is bounded by the clock, so datagrams from strangers cannot
  // stretch it.
  const int step_ms = platform::net::CurrentTimings().poll_step_ms;
  uint64_t start = platform::TickCount64();
  // The list of sockets is rebuilt on each pass, because sockets that fail are closed along the
  // way.
  while (platform::TickCount64() - start < uint64_t(wait_ms)) {
    if (stop != nullptr && stop->load()) break;
    std::vector<pollfd> fds;
    std::vector<SocketAddrItem*> owners;
    for (auto& item : items) {
      // At most 64 sockets are polled at once.
      if (item.sock >= 0 && fds.size() < 64) {
        fds.push_back({item.sock, POLLIN, 0});
        owners.push_back(&item);
      }
    }
    if (fds.empty()) break;
    int ready = ::poll(fds.data(), fds.size(), step_ms);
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
      // All sockets share one reply buffer. A read error that cannot be retried closes only that
      // socket.
      ssize_t n = ::recvfrom(item->sock, reply, size_t(reply_size), 0,
                             reinterpret_cast<sockaddr*>(&from), &from_len);
      if (n < 0) {
        if (platform::net::IsRetryable(errno)) continue;
        LogMessage("ClientUdpSocket::tryConnect recvfrom  error,rcvlen=%d, error=%d  addrinfo:%s ",
                   int(n), errno, item->AddressText().c_str());
        item->Close();
        continue;
      }
      // A datagram from any address other than this item's server is ignored, and the wait goes
      // on.
      if (!platform::net::SameAddress(from, item->addr)) {
        LogMessage("ClientUdpSocket::tryConnect recvfrom  svraddr not equal,rcvlen=%d, addrinfo:%s ",
                   int(n), item->AddressText().c_str());
        continue;
      }
      // The probe itself, come back to a socket that was given the server's
      // port: nobody is there.
      if (platform::net::IsOwnAddress(item->sock, from)) {
        LogMessage("ClientUdpSocket::tryConnect recvfrom  own probe,rcvlen=%d, addrinfo:%s ", int(n),
                   item->AddressText().c_str());
        continue;
      }
      // The first valid reply wins. Its socket moves into m_bound and the rest are closed. An
      // empty datagram returns 0 here, which connect does not count as success.
      m_bound = std::move(*item);
      platform::net::SetReceiveBuffer(m_bound.sock, platform::net::kUdpReceiveBufferBytes);
      LogMessage("ClientUdpSocket::tryConnect success,  m_sock=%d  addrinfo:%s ", m_bound.sock,
                 m_bound.AddressText().c_str());
      for (auto& other : items) other.Close();
      return int(n);
    }
  }
  // The time ran out or polling failed: every probe socket is closed.
  for (auto& item : items) item.Close();
  return -1;
}

// EINTR is retried. Any other error closes the socket, so connected() is false until connect runs
// again.
int ClientUdpSocket::send(const uint8_t* packet, int length) {
  if (!connected()) {
    LogMessage("ClientUdpSocket::send when not connected ");
    return -1;
  }
  ssize_t n;
  do {
    n = ::sendto(m_bound.sock, packet, size_t(length), MSG_NOSIGNAL,
                 reinterpret_cast<const sockaddr*>(&m_bound.addr), m_bound.addrlen);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    LogMessage("ClientUdpSocket::send error=%d", errno);
    close();
    return -1;
  }
  return int(n);
}

// Returns the byte count. It returns 0 for a timeout, a wake with no data, a retryable error or a
// datagram from a stranger. It returns -1 on failure, with the socket closed. A wait_ms of zero or
// less uses poll_step_ms.
int ClientUdpSocket::receive(uint8_t* buffer, int size, int wait_ms, int wake_fd) {
  if (!connected()) {
    LogMessage("ClientUdpSocket::receive when not connected ");
    return -1;
  }
  if (wait_ms <= 0) wait_ms = platform::net::CurrentTimings().poll_step_ms;
  if (wake_fd >= 0) {
    pollfd fds[2] = {{m_bound.sock, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = ::poll(fds, 2, wait_ms);
    if (ready < 0 && errno != EINTR) {
      close();
      return -1;
    }
    if (ready <= 0) return 0;
    // One 8-byte read drains the wake counter. If the socket is ready too, it is still read.
    if (fds[1].revents != 0) {
      uint64_t count = 0;
      while (::read(wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
    if (fds[0].revents == 0) return 0;
  } else {
    int ready = platform::net::WaitReadable(m_bound.sock, wait_ms);
    if (ready == 0) return 0;
    if (ready < 0) {
      close();
      return -1;
    }
  }
  // m_from must be reset to the full size before each recvfrom, because recvfrom shrinks it to the
  // sender's address length.
  m_from_len = sizeof m_from;
  ssize_t n = ::recvfrom(m_bound.sock, buffer, size_t(size), 0,
                         reinterpret_cast<sockaddr*>(&m_from), &m_from_len);
  if (n < 0) {
    if (platform::net::IsRetryable(errno)) return 0;
    LogMessage("ClientUdpSocket::receive  error,rcvlen=%d, error=%d  addrinfo:%s ", int(n), errno,
               m_bound.AddressText().c_str());
    close();
    return -1;
  }
  // A foreign datagram is dropped and reported as 0, so callers wait on.
  if (!platform::net::SameAddress(m_from, m_bound.addr)) {
    LogMessage("ClientUdpSocket::receive  svraddr not equal,rcvlen=%d, addrinfo:%s ", int(n),
               m_bound.AddressText().c_str());
    return 0;
  }
  return int(n);
}

// Calls receive in step_ms slices until udp_round_ms has passed by both the slice count and the
// clock, and returns the first nonzero result. It returns 0 if nothing came in that time or the
// stop flag was set.
int ClientUdpSocket::receiveBlock(uint8_t* buffer, int size, const std::atomic<bool>* stop) {
  if (!connected()) {
    LogMessage("ClientUdpSocket::receiveBlock when not connected ");
    return -1;
  }
  const platform::net::Timings timings = platform::net::CurrentTimings();
  const int step_ms = timings.poll_step_ms;
  const int limit_ms = timings.udp_round_ms;
  int result = 0;
  uint64_t start = platform::TickCount64();
  for (int counted = 0; counted < limit_ms && platform::TickCount64() - start < uint64_t(limit_ms);
       counted += step_ms) {
    if (stop != nullptr && stop->load()) break;
    result = receive(buffer, size, step_ms);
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

// Resolution happens again on every call. The connect itself and the choice of address are left to
// ConnectFirstReachable, under the given rules and the connect_wait_ms limit.
bool ClientTcpSocket::connect(bool prefer_first) {
  if (connected()) return true;
  std::vector<SocketAddrItem> items;
  try {
    if (!GetAddressInfo(kSockTypeTcp, m_hosts.c_str(), items)) return false;
    const platform::net::Timings timings = platform::net::CurrentTimings();
    platform::net::ConnectRules rules;
    rules.limit_ms = timings.connect_wait_ms;
    rules.prefer_first = prefer_first;
    rules.first_replaces_winner = true;
    m_conn = platform::net::ConnectFirstReachable(
        items, rules, [](const platform::net::ConnectLog& log) {
          if (log.event == platform::net::ConnectEvent::kPollFailed) {
            LogMessage("ClientTcpSocket::connect select error ");
          } else {
            LogBlockingFailure(log.blocking, log.error);
          }
        });
    // No address could be reached within the limit.
    if (!connected()) return false;
    // A blocking send wakes up every send_wake_ms, so a stop or a stalled
    // peer can end it (see send).
    platform::net::SetSendTimeout(m_conn.sock, timings.send_wake_ms);
    LogMessage("ClientTcpSocket::connect success, m_sock = %d addrinfo:%s ", m_conn.sock,
               m_conn.AddressText().c_str());
    return true;
  } catch (const std::exception& e) {
    LogMessage("Excption on  ClientTcpSocket::connect msg=%s ", e.what());
    // On an exception, both the candidate sockets and any connection already made are closed.
    for (auto& item : items) item.Close();
    close();
    return false;
  }
}

// Either every byte is sent, returning length, or -1 is returned with the connection closed; a
// partial count is never returned. A retryable error waits 1 ms and tries again. The stop flag, or
// no progress for more than m_send_stall_ms (0 turns this off), ends the send.
int ClientTcpSocket::send(const uint8_t* data, int length) {
  if (!connected()) {
    LogMessage("ClientTcpSocket::send when not connected ");
    return -1;
  }
  int sent = 0;
  uint64_t progress_at = platform::TickCount64();
  while (sent < length) {
    ssize_t n = platform::net::SendOnce(m_conn.sock, data + sent, size_t(length - sent));
    if (n < 0) {
      if (platform::net::IsRetryable(errno)) {
        if (errno != EINTR) platform::net::NoteSendWaiting();
        bool stopped = m_send_stop != nullptr && m_send_stop->load() != 0;
        bool stalled = m_send_stall_ms > 0 &&
                       platform::TickCount64() - progress_at > uint64_t(m_send_stall_ms);
        if (stopped || stalled) {
          LogMessage("ClientTcpSocket::send %s, sent=%d of %d addrinfo:%s ",
                     stopped ? "stopped" : "stalled", sent, length, m_conn.AddressText().c_str());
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

// A null buffer or a size of zero or less returns 0 without waiting. A successful read may return
// fewer bytes than size.
int ClientTcpSocket::receive(uint8_t* buffer, int size, int wait_ms) {
  if (!connected()) return -1;
  if (buffer == nullptr || size <= 0) return 0;
  if (wait_ms <= 0) wait_ms = platform::net::CurrentTimings().poll_step_ms;
  int ready = platform::net::WaitReadable(m_conn.sock, wait_ms);
  if (ready == 0) return 0;
  if (ready < 0) {
    LogMessage("ClientTcpSocket::receive Error: select error addrinfo:%s ",
               m_conn.AddressText().c_str());
    close();
    return -1;
  }
  for (;;) {
    ssize_t n = platform::net::ReceiveOnce(m_conn.sock, buffer, size_t(size));
    if (n > 0) return int(n);
    if (n == 0) {
      // The peer closed: report it, so no wait goes on for a reply.
      LogMessage("ClientTcpSocket::receive peer closed addrinfo:%s ", m_conn.AddressText().c_str());
      close();
      return -1;
    }
    // The socket was reported readable but the read would block or was interrupted, so the read is
    // retried after 1 ms.
    if (platform::net::IsRetryable(errno)) {
      platform::SleepMs(1);
      continue;
    }
    LogMessage("ClientTcpSocket::receive Error:recv error GetLastErr:%d  addrinfo:%s  ", errno,
               m_conn.AddressText().c_str());
    close();
    return -1;
  }
}

}  // namespace talvo
