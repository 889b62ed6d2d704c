// Client sockets of talvo over POSIX sockets: address lists "host:port;..."
// resolved with getaddrinfo, a UDP socket that binds itself to the first
// server answering a probe, and a TCP socket that connects to the first
// reachable address, preferring the first one of the list for a short window.
// A socket object belongs to one thread.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/address.h"

namespace talvo {

// One resolved address and the socket opened for it (state 0 new, 1
// connected, 2 failed).
using SocketAddrItem = platform::net::SocketAddrItem;

inline constexpr int kSockTypeTcp = 1;

// Resolves "host:port;host:port"; entries whose host is not a host name or
// whose port is not all digits are skipped. True when the list is not empty.
bool GetAddressInfo(int socktype, const char* hosts, std::vector<SocketAddrItem>& out);
bool SetSocketBlocking(int sock, bool blocking);

class ClientUdpSocket {
 public:
  ClientUdpSocket() = default;
  ~ClientUdpSocket() { close(); }
  ClientUdpSocket(const ClientUdpSocket&) = delete;
  ClientUdpSocket& operator=(const ClientUdpSocket&) = delete;

  void sethost(const char* hosts);
  // Probes every address and binds to the first server that answers. Returns
  // the reply length, 0 when already connected, -1 on failure. Up to three
  // rounds of 3500 ms while the rounds stay below limit_ms.
  int connect(const uint8_t* probe, int probe_length, uint8_t* reply, int reply_size,
              const std::atomic<bool>* stop, int limit_ms);
  int send(const uint8_t* packet, int length);
  // The datagram length, 0 when nothing usable arrived within wait_ms (100
  // when 0 or less), -1 when the socket failed or is closed. A readable
  // wake_fd (an eventfd; -1 for none) ends the wait early: it is drained and
  // 0 returned.
  int receive(uint8_t* buffer, int size, int wait_ms, int wake_fd = -1);
  // receive with 100 ms steps for up to 3500 ms or until stop is set.
  int receiveBlock(uint8_t* buffer, int size, const std::atomic<bool>* stop);
  bool connected() const { return m_bound.sock >= 0; }
  void close();
  // The local port of the bound socket (0 when none).
  int localPort() const;

 private:
  int tryConnect(std::vector<SocketAddrItem>& items, const uint8_t* probe, int probe_length,
                 uint8_t* reply, int reply_size, const std::atomic<bool>* stop, int wait_ms);

  std::string m_hosts;
  SocketAddrItem m_bound;
  sockaddr_storage m_from{};
  socklen_t m_from_len = 0;
};

class ClientTcpSocket {
 public:
  ClientTcpSocket() = default;
  ~ClientTcpSocket() { close(); }
  ClientTcpSocket(const ClientTcpSocket&) = delete;
  ClientTcpSocket& operator=(const ClientTcpSocket&) = delete;

  void sethost(const char* hosts);
  // Connects to the first reachable address. With prefer_first, a later
  // address that connects first is taken only after 800 ms unless the first
  // address connects or fails within them.
  bool connect(bool prefer_first);
  // Sends every byte; the count sent, or -1 (the socket is then closed).
  // A send that makes no progress ends with -1 once the stop flag is set or
  // stall_ms have passed (see setSendLimits).
  int send(const uint8_t* data, int length);
  // stop (may be null) is read while a send waits for room; stall_ms <= 0
  // waits without a time limit.
  void setSendLimits(const std::atomic<uint8_t>* stop, int stall_ms) {
    m_send_stop = stop;
    m_send_stall_ms = stall_ms;
  }
  // Bytes received, 0 when nothing arrived within wait_ms (100 when 0 or
  // less), -1 on an error or when the peer closed (the socket is then closed).
  int receive(uint8_t* buffer, int size, int wait_ms);
  bool connected() const { return m_conn.sock >= 0; }
  void close();
  // The address the socket connected to (tests, logs).
  std::string peer() const { return m_conn.AddressText(); }

 private:
  std::string m_hosts;
  SocketAddrItem m_conn;
  const std::atomic<uint8_t>* m_send_stop = nullptr;
  int m_send_stall_ms = 0;
};

}  // namespace talvo
