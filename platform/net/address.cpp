// Resolved addresses and their sockets.
#include "platform/net/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace platform::net {

SocketAddrItem::SocketAddrItem(SocketAddrItem&& other) noexcept { *this = std::move(other); }

SocketAddrItem& SocketAddrItem::operator=(SocketAddrItem&& other) noexcept {
  if (this != &other) {
    Close();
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
  if (rc != 0) return rc;
  for (addrinfo* a = answers; a != nullptr; a = a->ai_next) {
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

}  // namespace platform::net
