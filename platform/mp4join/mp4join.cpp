// JoinMp4_2 over the remux core.
#include "platform/mp4join/mp4join.h"

#include "platform/mp4join/remux.h"

namespace platform {

Status JoinMp4_2(const char* first, const char* second, const char* output) {
  if (first == nullptr || second == nullptr || output == nullptr) {
    return Status::Error("a path is missing");
  }
  return remux::WritePieces({{first}, {second}}, output);
}

}  // namespace platform
