// Building one file-server frame and reading the server's answers.
#include "net_layer/talvo/files/res_net_frame.h"

#include <cstring>

#include "net_layer/talvo/core/text_utils.h"

namespace talvo {

// Writes the 4-byte head and then the payload, and returns the bytes written. For example, command
// 2 with a 10-byte payload writes EE 02 00 0A and those 10 bytes, and returns 14.
int MakeResNetCmdFrame(uint8_t command, const void* payload, int length, uint8_t* buffer,
                       int capacity) {
  // A negative length measures the payload as text and counts its terminating zero, so "ab" gives
  // 3. A null payload with a negative length gives 0 and a head-only frame.
  if (length < 0) length = payload ? int(std::strlen(static_cast<const char*>(payload))) + 1 : 0;
  if (buffer == nullptr || length > 0xFFFF || capacity < length + 4) return 0;
  if (payload == nullptr && length > 0) return 0;
  ResNetCmdFrame head{kResNetMarker, command, {uint8_t(length >> 8), uint8_t(length)}};
  std::memcpy(buffer, &head, sizeof head);
  if (length > 0 && payload != nullptr) std::memcpy(buffer + sizeof head, payload, size_t(length));
  return length + int(sizeof head);
}

// Each field is cut to its buffer, so a longer field comes back truncated.
ResBeginReply ReadResBeginReply(const char* text) {
  char accept[16];
  char resid[80];
  char offset[24];
  GetSplitField(text, ',', 0, accept, sizeof accept);
  GetSplitField(text, ',', 1, resid, sizeof resid);
  GetSplitField(text, ',', 2, offset, sizeof offset);
  return {IsTrueText(accept), resid, SafeAtoi64(offset)};
}

ResEndReply ReadResEndReply(const char* text) {
  char resid[80];
  char received[24];
  GetSplitField(text, ',', 0, resid, sizeof resid);
  GetSplitField(text, ',', 1, received, sizeof received);
  return {resid, SafeAtoi64(received)};
}

}  // namespace talvo
