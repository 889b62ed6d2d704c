// JoinMp4_2 over the remux core.
#include "platform/mp4join/mp4join.h"

#include "platform/mp4join/remux.h"

namespace platform {

bool JoinMp4_2(const char* first, const char* second, const char* output, std::string* reason) {
  if (first == nullptr || second == nullptr || output == nullptr) {
    if (reason != nullptr) *reason = "a path is missing";
    return false;
  }
  return remux::WritePieces({{first}, {second}}, output, reason);
}

}  // namespace platform
