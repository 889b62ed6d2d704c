// Building one file-server frame.
#include "net_layer/talvo/files/res_net_frame.h"

#include <cstring>

namespace talvo {

int MakeResNetCmdFrame(uint8_t command, const void* payload, int length, uint8_t* buffer,
                       int capacity) {
  if (length < 0) length = payload ? int(std::strlen(static_cast<const char*>(payload))) + 1 : 0;
  if (buffer == nullptr || length > 0xFFFF || capacity < length + 4) return 0;
  if (payload == nullptr && length > 0) return 0;
  ResNetCmdFrame head{kResNetMarker, command, {uint8_t(length >> 8), uint8_t(length)}};
  std::memcpy(buffer, &head, sizeof head);
  if (length > 0 && payload != nullptr) std::memcpy(buffer + sizeof head, payload, size_t(length));
  return length + int(sizeof head);
}

}  // namespace talvo
