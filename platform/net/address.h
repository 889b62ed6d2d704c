// Resolved socket addresses: SocketAddrItem, one answer of the resolver that
// owns the socket opened for it, and the resolver call both client libraries
// make for each "host:port" of their address lists.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace platform::net {

struct SocketAddrItem {
  enum { kUndecided = 0, kConnected = 1, kFailed = 2 };

  SocketAddrItem() = default;
  // Moving hands the socket over; the source is left without one.
  SocketAddrItem(SocketAddrItem&& other) noexcept;
  SocketAddrItem& operator=(SocketAddrItem&& other) noexcept;
  SocketAddrItem(const SocketAddrItem&) = delete;
  SocketAddrItem& operator=(const SocketAddrItem&) = delete;
  ~SocketAddrItem();

  // Shuts the receiving side down and closes the socket, if one is open.
  void Close();
  // "address:port" of the address ("?:0" for an unknown family).
  std::string AddressText() const;

  int sock = -1;  // owned while not -1
  int state = kUndecided;
  int flags = 0;
  int family = 0;
  int socktype = 0;
  int protocol = 0;
  socklen_t addrlen = 0;
  sockaddr_storage addr = {};
};

// Asks the resolver for host and port (any family, the given socket type) and
// appends one item per answer in the resolver's order. Returns getaddrinfo's
// code: 0 on success (gai_strerror explains the others).
int ResolveInto(const char* host, const char* port, int socktype,
                std::vector<SocketAddrItem>& out);

// Same family, address and port (IPv4 and IPv6).
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b);

// The rule of every connect: a socket whose own address is its peer's has met
// itself. With nobody on a port of the local range, a TCP connection to that
// port on this host can be given that very port and "connect", and a UDP
// probe sent there comes back to its sender. Neither is a server.
//
// True when peer is the socket's own address: its port, and its address or,
// for a socket bound to any address, an address of this host.
bool IsOwnAddress(int sock, const sockaddr_storage& peer);
// True when the connected socket's peer is the socket itself.
bool MeetsItself(int sock);
// When the item's connected socket met itself: closes it with a reset, so
// that its port is free at once for a server to listen on, marks the item
// failed and returns true with errno ECONNREFUSED. Otherwise false.
bool RefuseIfMeetsItself(SocketAddrItem& item);

}  // namespace platform::net
