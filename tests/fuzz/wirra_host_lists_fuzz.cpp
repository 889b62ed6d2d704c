// wirra's server lists from the web configuration: the login and file
// servers' hosts and ports joined into "host:port;..." and the usable items
// the connection takes from such a list (also a file server's address of an
// upload reply), and the gate servers' host list of the long link. Input:
// hosts, 0x1E, ports. The usable items written out again read back the same.
#include <string>
#include <vector>

#include "common/logging.h"
#include "common/url_utils.h"
#include "fuzz/fuzz_support.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra/utils/client_tcp_socket.h"

namespace {

bool SameItems(const std::vector<wirra::HostPort>& a, const std::vector<wirra::HostPort>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].host != b[i].host || a[i].port != b[i].port) return false;
  }
  return true;
}

void CheckItems(std::string_view list) {
  const std::vector<wirra::HostPort> items = wirra::UsableAddressItems(list);
  std::string again;
  for (const wirra::HostPort& item : items) {
    FUZZ_CHECK(!item.host.empty() && item.host.size() <= 199);
    FUZZ_CHECK(common::IsDottedName(item.host.c_str()));
    FUZZ_CHECK(!item.port.empty() && item.port.size() <= 19);
    FUZZ_CHECK(item.port.find_first_not_of("0123456789") == std::string::npos);
    FUZZ_CHECK(list.find(item.host + ":" + item.port) != std::string_view::npos);
    if (!again.empty()) again += ';';
    again += item.host + ":" + item.port;
  }
  FUZZ_CHECK(SameItems(wirra::UsableAddressItems(again), items));
}

std::vector<std::string_view> Pieces(std::string_view text, size_t max) {
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (;;) {
    const size_t cut = text.find(';', from);
    const std::string_view piece = text.substr(from, cut - from).substr(0, max);
    if (!piece.empty()) pieces.push_back(piece);
    if (cut == std::string_view::npos) return pieces;
    from = cut + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string hosts(in.Field("\x1e"));
  const std::string ports(in.Rest());

  // Every host (cut to 79 bytes) with every port (cut to 39), in order;
  // empty pieces skipped.
  const std::string list = wirra::BuildServerAddressList(hosts, ports);
  std::string expected;
  for (const std::string_view h : Pieces(hosts, 79)) {
    for (const std::string_view p : Pieces(ports, 39)) {
      if (!expected.empty()) expected += ';';
      expected.append(h).append(":").append(p);
    }
  }
  FUZZ_CHECK(list == expected);
  CheckItems(list);
  CheckItems(hosts);
  CheckItems(ports);
  return 0;
}
