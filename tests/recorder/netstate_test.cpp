// The network check of the review window over routing tables written as the
// kernel writes /proc/net/route and /proc/net/ipv6_route.
#include "RecordCourseTool/netstate.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"

namespace {

std::string Table(const std::string& name) {
  return zv_test::ReadFile(std::string(ZV_ROUTES_DIR) + "/" + name);
}

// A default route through an interface other than the loopback, in either
// table. ipv4_none and ipv6_none hold every near miss: a default through
// lo, a default route that is not up, routes that are no default (a VPN's
// two halves 0.0.0.0/1 and 128.0.0.0/1 among them) and (IPv4) a row cut
// short.
TEST(NetworkCheck, DefaultRouteThroughAnInterface) {
  const struct {
    const char* ipv4;
    const char* ipv6;
    bool connected;
  } rows[] = {
      {"ipv4_default", "ipv6_none", true},
      {"ipv4_none", "ipv6_default", true},
      {"ipv4_none", "ipv6_none", false},
      {"missing", "missing", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(netstate::HasDefaultRoute(Table(row.ipv4), Table(row.ipv6)), row.connected)
        << row.ipv4 << " " << row.ipv6;
  }
}

// Unless a test forces the answer, the check reads the kernel's own tables.
TEST(NetworkCheck, AsksTheKernelUnlessForced) {
  netstate::SetConnectedForTest(std::nullopt);
  EXPECT_EQ(netstate::IsConnected(),
            netstate::HasDefaultRoute(zv_test::ReadFile("/proc/net/route"),
                                      zv_test::ReadFile("/proc/net/ipv6_route")));
}

}  // namespace
