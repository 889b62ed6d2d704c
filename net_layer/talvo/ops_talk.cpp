// Talking: status and channel lists, entering and leaving channels.
#include <string>

#include "net_layer/talvo/command_rows.h"
#include "net_layer/talvo/talvo.h"

using namespace talvo;

namespace {

// The two list queries carry 0 as their last row number, where the channel commands use 1000 to
// 1002.
constexpr CommandRow kGetMyStatInfo{"NConnGetMyStatInfo", 0, 38, 0};
constexpr CommandRow kGetMyChannels{"NConnGetMyChannels", 0, 16, 0};
constexpr CommandRow kTryEnterChannel{"NConnTryEnterChannel", 0, 30, 1000};
constexpr CommandRow kEnterChannel{"NConnEnterChannel", 0, 31, 1001};
constexpr CommandRow kLeaveChannel{"NConnLeaveChannel", 0, 32, 1002};

}  // namespace

extern "C" {

TALVO_API void NConnGetMyStatInfo(NConnHandle conn) {
  QueueCommandRow(conn, kGetMyStatInfo, 0, 0, {});
}
TALVO_API void NConnGetMyChannels(NConnHandle conn) {
  QueueCommandRow(conn, kGetMyChannels, 0, 0, {});
}
// Channel ids are passed whole as the 64-bit numeric argument with flag 0.
TALVO_API void NConnTryEnterChannel(NConnHandle conn, int64_t channelid) {
  QueueCommandRow(conn, kTryEnterChannel, channelid, 0, {});
}
TALVO_API void NConnEnterChannel(NConnHandle conn, int64_t channelid, const char* text) {
  // Only this channel command carries a text, and it passes no stub.
  QueueCommandRow(conn, kEnterChannel, channelid, 0, {text});
}
TALVO_API void NConnLeaveChannel(NConnHandle conn, int64_t channelid) {
  QueueCommandRow(conn, kLeaveChannel, channelid, 0, {});
}

}  // extern "C"
