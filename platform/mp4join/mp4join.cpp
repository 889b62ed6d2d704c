// JoinMp4_2 over the remux core.
#include "platform/mp4join/mp4join.h"

#include "platform/mp4join/block_join.h"
#include "platform/mp4join/remux.h"

namespace platform {

Status JoinMp4_2(const char* first, const char* second, const char* output) {
  if (first == nullptr || second == nullptr || output == nullptr) {
    return Status::Error("a path is missing");
  }
  // Two segments of one recording join by block copy; anything else, or a
  // file that copy does not understand, goes through the remux core.
  if (std::optional<Status> joined = remux::JoinBlocks(first, second, output)) return *joined;
  return remux::WritePieces({{first}, {second}}, output);
}

}  // namespace platform
