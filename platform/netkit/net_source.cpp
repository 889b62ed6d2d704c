// The kit's addresses.
#include "platform/netkit/net_source.h"

namespace netkit {

void NetSource::SetLongLink(std::vector<std::string> hosts, std::vector<uint16_t> ports) {
  platform::MutexLock guard(lock_);
  // Hosts and ports are replaced together under one lock, so LongLinkItems never pairs the hosts
  // of one call with the ports of another.
  hosts_ = std::move(hosts);
  ports_ = std::move(ports);
}

void NetSource::SetShortLink(uint16_t port, std::string host) {
  platform::MutexLock guard(lock_);
  short_port_ = port;
  short_host_ = std::move(host);
}

std::vector<std::pair<std::string, uint16_t>> NetSource::LongLinkItems() const {
  platform::MutexLock guard(lock_);
  std::vector<std::pair<std::string, uint16_t>> items;
  // With hosts {a, b} and ports {1, 2}, this gives a:1, a:2, b:1, b:2. An empty list on either
  // side gives no items.
  for (const auto& host : hosts_)
    for (uint16_t port : ports_) items.emplace_back(host, port);
  return items;
}

std::pair<std::string, uint16_t> NetSource::ShortLink() const {
  platform::MutexLock guard(lock_);
  return {short_host_, short_port_};
}

}  // namespace netkit
