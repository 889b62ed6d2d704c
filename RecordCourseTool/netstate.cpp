// The connection test over the kernel's routing tables.
#include "RecordCourseTool/netstate.h"

#include <atomic>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace netstate {
namespace {

// -1: ask the kernel; 0 or 1: the answer set for a test.
std::atomic<int> g_override{-1};

constexpr unsigned kRouteUp = 0x1;  // RTF_UP

bool UsableInterface(const std::string& name) { return !name.empty() && name != "lo"; }

// The layout of one routing table: a heading line or none, the fields of a
// row, and where the destination, its length (mask or prefix length), the
// hexadecimal flags and the interface stand; a default route's destination
// and length.
struct RouteTable {
  bool heading;
  size_t fields;
  size_t destination;
  size_t length;
  size_t flags;
  size_t iface;
  std::string_view default_destination;
  std::string_view default_length;
};

// "Iface Destination Gateway Flags RefCnt Use Metric Mask ..." after a heading.
constexpr RouteTable kIpv4Table = {true, 8, 1, 7, 3, 0, "00000000", "00000000"};
// "dest dest_len src src_len next_hop metric refcnt use flags iface", no heading.
constexpr RouteTable kIpv6Table = {false, 10, 0, 1, 8, 9, "00000000000000000000000000000000",
                                   "00"};

bool HasDefault(std::string_view text, const RouteTable& table) {
  std::istringstream lines{std::string(text)};
  std::string line;
  if (table.heading) std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::istringstream in(line);
    std::vector<std::string> fields(table.fields);
    bool whole = true;
    for (std::string& field : fields) {
      if (!(in >> field)) {
        whole = false;
        break;
      }
    }
    if (!whole) continue;
    unsigned long flagBits = 0;
    try {
      flagBits = std::stoul(fields[table.flags], nullptr, 16);
    } catch (...) {
      continue;
    }
    if (fields[table.destination] == table.default_destination &&
        fields[table.length] == table.default_length && (flagBits & kRouteUp) &&
        UsableInterface(fields[table.iface])) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  return HasDefault(ipv4Routes, kIpv4Table) || HasDefault(ipv6Routes, kIpv6Table);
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
