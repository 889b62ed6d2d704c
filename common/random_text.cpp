// Random and unique texts from the kernel's random source.
#include "common/random_text.h"

#include <cstring>
#include <string>

#include "platform/random/random.h"
#include "platform/text/text.h"

namespace common {

char* MakeRandomAlnum(char* buffer, size_t n) {
  if (buffer == nullptr) return nullptr;
  static constexpr char kAlphabet[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  size_t written = 0;
  unsigned char pool[64];
  while (written < n) {
    if (!platform::RandomBytes(pool, sizeof(pool))) {
      // Callers take n characters: give them none rather than a short text.
      memset(buffer, 0, n + 1);
      return nullptr;
    }
    for (unsigned char b : pool) {
      if (written == n) break;
      if (b >= 248) continue;  // 248 = 4 * 62: keeps the 62 symbols equally likely
      buffer[written++] = kAlphabet[b % 62];
    }
  }
  buffer[written] = '\0';
  return buffer;
}

char* MakeGuidString(char* buffer, size_t n) {
  if (buffer == nullptr) return nullptr;
  std::string guid = platform::NewGuidString();
  platform::CopyBounded(buffer, n + 1, guid);
  return buffer;
}

}  // namespace common
