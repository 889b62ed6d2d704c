// NetSource: where the kit connects. The long link's hosts and ports and the
// default short-link address, set by the library and kept across resets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"

namespace netkit {

class NetSource {
 public:
  void SetLongLink(std::vector<std::string> hosts, std::vector<uint16_t> ports);
  void SetShortLink(uint16_t port, std::string host);

  // Every host with every port, hosts in list order.
  std::vector<std::pair<std::string, uint16_t>> LongLinkItems() const;
  std::pair<std::string, uint16_t> ShortLink() const;

 private:
  mutable platform::Mutex lock_;
  std::vector<std::string> hosts_ GUARDED_BY(lock_);
  std::vector<uint16_t> ports_ GUARDED_BY(lock_);
  std::string short_host_ GUARDED_BY(lock_);
  uint16_t short_port_ GUARDED_BY(lock_) = 0;
};

}  // namespace netkit
