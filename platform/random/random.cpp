// Kernel randomness (getrandom) and version-4 GUIDs.
#include "platform/random/random.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

#include "platform/files/handles.h"

namespace platform {
namespace {

// /dev/urandom for kernels without getrandom(2).
bool ReadUrandom(unsigned char* out, std::size_t n) {
  UniqueFd fd(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd.ok()) return false;
  // Reads until all n bytes have come, retrying on EINTR; an end of file or any other read error
  // returns false.
  while (n > 0) {
    ssize_t got = read(fd.get(), out, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

bool RandomBytes(void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Only ENOSYS, a kernel without getrandom, falls back to /dev/urandom for the n bytes still
      // missing at p; any other error returns false.
      return errno == ENOSYS && ReadUrandom(p, n);
    }
    p += got;  // short reads happen for large requests and on signals
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::uint32_t RandomUint32() {
  std::uint32_t value = 0;
  RandomBytes(&value, sizeof value);
  return value;
}

Guid NewGuid() {
  unsigned char b[16] = {};
  RandomBytes(b, sizeof b);
  Guid guid;
  // The first four bytes go in big-endian order, so they print in the order drawn.
  guid.data1 = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
               static_cast<std::uint32_t>(b[2]) << 8 | b[3];
  guid.data2 = static_cast<std::uint16_t>(b[4] << 8 | b[5]);
  // Keeps the low 12 bits and sets the top nibble to 4: bytes 0xAB, 0xCD give 0x0BCD | 0x4000 =
  // 0x4BCD.
  guid.data3 = static_cast<std::uint16_t>(((b[6] << 8 | b[7]) & 0x0FFF) | 0x4000);
  for (int i = 0; i < 8; ++i) guid.data4[i] = b[8 + i];
  // The top two bits become 10: 0xFF gives 0x3F | 0x80 = 0xBF, so this group starts with 8, 9, A
  // or B.
  guid.data4[0] = static_cast<std::uint8_t>((guid.data4[0] & 0x3F) | 0x80);
  return guid;
}

std::string FormatGuid(const Guid& g) {
  // 38 characters plus the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return std::string(text, 38);
}

std::string NewGuidString() { return FormatGuid(NewGuid()); }

}  // namespace platform
