// The 0xEE frames of the resource file server.
//
// Frame: 0xEE, command, payload length (16-bit big-endian), payload.
// Commands: 1 begin a file, 2 data, 3 end of the last file, 5 end of a file
// with more to follow, 6 the same incomplete, 99 cancel (last, incomplete).
#pragma once

#include <cstdint>
#include <string>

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

// The server's answer to the begin of a file, the text "accept,resid,offset"
// (accept "1" or "true"; fields cut to 15, 79 and 23 characters).
struct ResBeginReply {
  bool accepted = false;
  std::string resid;
  int64_t offset = 0;  // the byte the server goes on from
};
ResBeginReply ReadResBeginReply(const char* text);

// Its answer to the end of a file, "resid,received" (79 and 23 characters).
struct ResEndReply {
  std::string resid;
  int64_t received = 0;
};
ResEndReply ReadResEndReply(const char* text);

}  // namespace talvo
