// Resolved addresses and their sockets.
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::net {

// The members start at their defaults, sock -1 among them, so the assignment's Close finds nothing
// to close.
SocketAddrItem::SocketAddrItem(SocketAddrItem&& other) noexcept { *this = std::move(other); }

SocketAddrItem& SocketAddrItem::operator=(SocketAddrItem&& other) noexcept {
  if (this != &other) {
    Close();
    // The source gets -1 so its destructor cannot close the socket now owned here; its other
    // fields are copied and stay as they were.
    sock = std::exchange(other.sock, -1);
    state = other.state;
    flags = other.flags;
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
  // A socket already -1 is left alone, so a second Close, or the destructor after one, does
  // nothing.
  if (sock == -1) return;
  ::shutdown(sock, SHUT_RD);
  ::close(sock);
  sock = -1;
}

std::string SocketAddrItem::AddressText() const {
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

int ResolveInto(const char* host, const char* port, int socktype,
                std::vector<SocketAddrItem>& out) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = socktype;
  addrinfo* answers = nullptr;
  int rc = ::getaddrinfo(host, port, &hints, &answers);
  // On failure nothing is appended and there is no list to free.
  if (rc != 0) return rc;
  for (addrinfo* a = answers; a != nullptr; a = a->ai_next) {
    // An answer too long for sockaddr_storage is skipped, which keeps the copy below in bounds.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SocketAddrItem item;
    item.flags = a->ai_flags;
    item.family = a->ai_family;
    item.socktype = a->ai_socktype;
    item.protocol = a->ai_protocol;
    item.addrlen = a->ai_addrlen;
    std::memcpy(&item.addr, a->ai_addr, a->ai_addrlen);
    out.push_back(std::move(item));
  }
  ::freeaddrinfo(answers);
  return 0;
}

// Ports and addresses are compared as stored, in network byte order; any family other than IPv4
// and IPv6 never matches, even against itself.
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

namespace {

// The port in network byte order, which is fine here since it is only compared, and 0 for another
// family.
uint16_t PortOf(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(a).sin_port;
  if (a.ss_family == AF_INET6) return reinterpret_cast<const sockaddr_in6&>(a).sin6_port;
  return 0;
}

bool IsAnyAddress(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  return a.ss_family == AF_INET6 &&
         IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr);
}

// An address of this host is one a socket can be bound to. No port is taken
// for the look: the local range may hold no free one.
bool IsHostAddress(sockaddr_storage address) {
  const int probe = ::socket(address.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  const int one = 1;
  ::setsockopt(probe, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  socklen_t length = sizeof(sockaddr_in);
  if (address.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in&>(address).sin_port = 0;
  } else {
    reinterpret_cast<sockaddr_in6&>(address).sin6_port = 0;
    length = sizeof(sockaddr_in6);
  }
  // Only an address that is not this host's is refused for being one.
  const bool local = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                     errno != EADDRNOTAVAIL;
  ::close(probe);
  return local;
}

}  // namespace

bool IsOwnAddress(int sock, const sockaddr_storage& peer) {
  sockaddr_storage own = {};
  socklen_t length = sizeof own;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&own), &length) != 0) return false;
  // Port 0 means the socket has no port yet, so it cannot have met itself.
  if (own.ss_family != peer.ss_family || PortOf(own) != PortOf(peer) || PortOf(own) == 0) {
    return false;
  }
  // A socket bound to any address has no address of its own to compare, so the peer's address is
  // instead tried for binding on this host.
  return IsAnyAddress(own) ? IsHostAddress(peer) : SameAddress(own, peer);
}

bool MeetsItself(int sock) {
  sockaddr_storage peer = {};
  socklen_t length = sizeof peer;
  // A socket without a peer, such as one not connected, fails getpeername and counts as not
  // meeting itself.
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  return IsOwnAddress(sock, peer);
}

bool RefuseIfMeetsItself(SocketAddrItem& item) {
  if (item.sock == -1 || !MeetsItself(item.sock)) return false;
  // A linger of zero seconds makes close abort the connection with a reset rather than a normal
  // shutdown.
  const linger reset{1, 0};
  ::setsockopt(item.sock, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  item.Close();
  item.state = SocketAddrItem::kFailed;
  // Set after Close, whose system calls could change errno, so the caller sees ECONNREFUSED.
  errno = ECONNREFUSED;
  return true;
}

}  // namespace platform::net
