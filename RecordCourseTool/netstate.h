// Whether the computer has a network connection: a default route of the
// kernel (IPv4 or IPv6) through an interface other than the loopback.
#pragma once

#include <optional>
#include <string_view>

namespace netstate {

// Reads /proc/net/route and /proc/net/ipv6_route.
bool IsConnected();

// The rule on the two tables' texts, as the kernel writes them.
bool HasDefaultRoute(std::string_view ipv4Routes, std::string_view ipv6Routes);

// Makes IsConnected answer the given value (nullopt: ask the kernel again).
void SetConnectedForTest(std::optional<bool> connected);

}  // namespace netstate
