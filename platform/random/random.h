// Random bytes from the kernel (getrandom) and random GUIDs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Fills out with n random bytes. False only when the kernel gives none.
bool RandomBytes(void* out, std::size_t n);
std::uint32_t RandomUint32();

// Windows GUID layout; NewGuid sets the version 4 and RFC 4122 variant bits.
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
};
Guid NewGuid();
// "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}": 38 characters.
std::string FormatGuid(const Guid& guid);
std::string NewGuidString();

}  // namespace platform
