// The connection test over the kernel's routing tables.
#include "RecordCourseTool/netstate.h"

#include <atomic>
#include <sstream>
#include <string>

#include "platform/files/files.h"

namespace netstate {
namespace {

// -1: ask the kernel; 0 or 1: the answer set for a test.
std::atomic<int> g_override{-1};

constexpr unsigned kRouteUp = 0x1;  // RTF_UP

bool UsableInterface(const std::string& name) { return !name.empty() && name != "lo"; }

// "Iface Destination Gateway Flags ..." with hexadecimal fields, after a
// heading line.
bool HasIpv4Default(std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    unsigned long flagBits = 0;
    try {
      flagBits = std::stoul(flags, nullptr, 16);
    } catch (...) {
      continue;
    }
    if (destination == "00000000" && mask == "00000000" && (flagBits & kRouteUp) &&
        UsableInterface(iface)) {
      return true;
    }
  }
  return false;
}

// "dest dest_len src src_len next_hop metric refcnt use flags iface", no
// heading.
bool HasIpv6Default(std::string_view table) {
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string dest, destLen, src, srcLen, hop, metric, refcnt, use, flags, iface;
    if (!(fields >> dest >> destLen >> src >> srcLen >> hop >> metric >> refcnt >> use >> flags >>
          iface)) {
      continue;
    }
    unsigned long flagBits = 0;
    try {
      flagBits = std::stoul(flags, nullptr, 16);
    } catch (...) {
      continue;
    }
    if (dest == std::string(32, '0') && destLen == "00" && (flagBits & kRouteUp) &&
        UsableInterface(iface)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  return HasIpv4Default(ipv4Routes) || HasIpv6Default(ipv6Routes);
}

bool IsConnected() {
  const int forced = g_override.load();
  if (forced >= 0) return forced == 1;
  return HasDefaultRoute(platform::ReadWholeFile("/proc/net/route").value_or(""),
                         platform::ReadWholeFile("/proc/net/ipv6_route").value_or(""));
}

void SetConnectedForTest(std::optional<bool> connected) {
  g_override.store(connected ? (*connected ? 1 : 0) : -1);
}

}  // namespace netstate
