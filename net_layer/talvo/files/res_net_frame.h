// The 0xEE frames of the resource file server.
//
// Frame: 0xEE, command, payload length (16-bit big-endian), payload.
// Commands: 1 begin a file, 2 data, 3 end of the last file, 5 end of a file
// with more to follow, 6 the same incomplete, 99 cancel (last, incomplete).
#pragma once

#include <cstdint>

namespace talvo {

// The head of one frame on the file-server connection (both directions);
// the payload follows it.
struct ResNetCmdFrame {
  uint8_t marker;     // 0xEE
  uint8_t command;    // ResNetCmd
  uint8_t length[2];  // payload length, big-endian
};
static_assert(sizeof(ResNetCmdFrame) == 4);

inline constexpr uint8_t kResNetMarker = 0xEE;
enum ResNetCmd : uint8_t {
  RESNETCMD_BEGIN = 1,
  RESNETCMD_DATA = 2,
  RESNETCMD_END_LAST = 3,
  RESNETCMD_END_MORE = 5,
  RESNETCMD_END_MORE_INCOMPLETE = 6,
  RESNETCMD_CANCEL = 99,
};
inline constexpr int kResDataChunk = 63484;
inline constexpr int kResReadBuffer = 2097152;

// Writes one frame; its length, or 0 when the buffer is too small or the
// payload longer than 65535 bytes. A null length (-1) sends the text with
// its terminating zero.
int MakeResNetCmdFrame(uint8_t command, const void* payload, int length, uint8_t* buffer,
                       int capacity);

}  // namespace talvo
