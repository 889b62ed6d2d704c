// The hold of the user's own channel speak echo.
#include <cinttypes>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

// Only the last held event is kept, because each hold overwrites kind, event and the payload.
// Releasing the hold posts that one event, if any, and clears kind so it is never posted twice.
void CUdpSvrConn::HoldSelfSpeakEvents(bool hold) {
  HeldSpeak& held = m_held_speak;
  held.hold = hold;
  if (hold) return;
  const int kind = held.kind;
  held.kind = 0;
  // kind 1 means the payload is in brief; kind 2 means it is in speak.
  if (kind == 1)
    PostEvent(held.event, 0, held.brief.sender, nullptr, &held.brief, 1, int32_t(sizeof held.brief));
  else if (kind == 2)
    PostEvent(held.event, 0, held.speak.sendto, nullptr, &held.speak, 1, int32_t(sizeof held.speak));
}

bool CUdpSvrConn::HoldsOwnSpeak(int64_t sender, int kind, int32_t event, const char* caller) {
  HeldSpeak& held = m_held_speak;
  // An event is held only while holding is on and the sender is the own user. The caller then
  // stores the payload that matches kind.
  if (!held.hold || sender != GetUserId()) return false;
  LogMessage("CUdpSvrConn::%s: own speak held, event=%d", caller, event);
  held.kind = kind;
  held.event = event;
  return true;
}

void CUdpSvrConn::PostChannelSpeakEvent(int32_t event, const NConnChannelSpeakBrief& brief) {
  if (HoldsOwnSpeak(brief.sender, 1, event, "PostChannelSpeakEvent")) {
    m_held_speak.brief = brief;
    return;
  }
  PostEvent(event, 0, brief.sender, nullptr, &brief, 1, int32_t(sizeof brief));
}

void CUdpSvrConn::PostSpeakEvent(int32_t event, const NConnSpeakInfo& speak) {
  if (HoldsOwnSpeak(speak.fromuserid, 2, event, "PostSpeakEvent")) {
    m_held_speak.speak = speak;
    return;
  }
  PostEvent(event, 0, speak.sendto, nullptr, &speak, 1, int32_t(sizeof speak));
}

}  // namespace talvo
