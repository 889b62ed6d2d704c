// Small peer messages (the shake of a chat window, the e-board invitation
// dialogue for one user and for a group) and two administration commands.
#include <cstdio>
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// A peer message of the family: query type, sub-type (also the e-board
// kind), answer event.
struct PeerRow {
  // Name under which TransToUser is called for this message.
  const char* export_name;
  uint16_t querytype;
  uint8_t subtype;
  // Event handed to TransToUser as the answer event; 0 for the shake.
  int32_t target_event;
};

// The shake uses query type 302; every e-board row uses 303 with a sub-type from 1 to 7 that
// matches the kind written into its EboardText or CancelText.
constexpr PeerRow kShake{"NConnShakeFriendChatWindow", 302, 0, 0};
constexpr PeerRow kInvitation{"NConnSendEboardInvitation", 303, 1, 5000};
constexpr PeerRow kInvitationCancel{"NConnSendEboardInvitationCancel", 303, 6, 5005};
constexpr PeerRow kPassword{"NConnSendEboardPassword", 303, 3, 5001};
constexpr PeerRow kReply{"NConnReplyEboardInvitation", 303, 2, 5002};
constexpr PeerRow kGroupInvitation{"NConnSendGroupEboardInvitation", 303, 4, 5003};
constexpr PeerRow kGroupInvitationCancel{"NConnSendGroupEboardInvitationCancel", 303, 7, 5006};
constexpr PeerRow kGroupReply{"NConnReplyGroupEboardInvitation", 303, 5, 5004};

// Administration rows use command group 0, commands 180 and 182.
constexpr CommandRow kBroadcastSystemMsg{"NConnAdmin_BroadcastSystemMsg", 0, 180, 3900};
constexpr CommandRow kRecharge{"NConnAdmin_Recharge", 0, 182, 3901};

bool SendPeer(NConnHandle conn, const PeerRow& row, int64_t receiver, int64_t target,
              const char* message, int32_t peer_os) {
  bool queued = false;
  // TransToUser reports through queued, and that flag alone is the result; it stays false unless
  // TransToUser sets it.
  TransToUser(conn, receiver, row.querytype, row.subtype, target, message, peer_os, true,
              row.export_name, row.target_event, &queued);
  return queued;
}

// The e-board text: six fields, "&", the message; the password goes
// percent-encoded so that "," and "&" in it keep the fields apart.
std::string EboardText(uint8_t kind, int agree, int32_t questionid, int64_t roomid,
                       const char* password, const char* message) {
  // A null password becomes ""; the encoded form is cut to 199 characters.
  std::string encoded = UrlEncodeText(password != nullptr ? password : "").substr(0, 199);
  char text[1024];
  // Layout is kind, agree, question id, room id, encoded password, a literal 0, then "&" and the
  // message, e.g. kind 3, agree 0, question 12, room 900, password "ab" and no message give
  // "3,0,12,900,ab,0&"; snprintf cuts the whole text at 1023 characters.
  std::snprintf(text, sizeof text, "%d,%d,%d,%lld,%s,%d&%s", kind, agree, questionid,
                static_cast<long long>(roomid), encoded.c_str(), 0,
                message != nullptr ? message : "");
  return text;
}

// A cancel carries only its kind and "&", e.g. kind 6 gives "6&".
std::string CancelText(uint8_t kind) { return Dec(kind) + "&"; }

}  // namespace

extern "C" {

TALVO_API bool NConnShakeFriendChatWindow(NConnHandle conn, int64_t friendid) {
  return platform::GuardExport(&LogText, "NConnShakeFriendChatWindow", bool(false), [&]() -> bool {
    // The friend id is both receiver and target, there is no message, and the message may go to
    // any OS.
    return SendPeer(conn, kShake, friendid, friendid, nullptr, kAnyOs);
  });
}
TALVO_API bool NConnSendEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                         int32_t questionid, const char* msg) {
  return platform::GuardExport(&LogText, "NConnSendEboardInvitation", bool(false), [&]() -> bool {
    // An invitation is kind 1 with agree 0, room 0 and no password, sent with target 0 to any OS.
    return SendPeer(conn, kInvitation, sendto_userid, 0,
                    EboardText(1, 0, questionid, 0, "", msg).c_str(), kAnyOs);
  });
}
TALVO_API bool NConnSendEboardInvitationCancel(NConnHandle conn, int64_t sendto_userid) {
  return platform::GuardExport(
      &LogText, "NConnSendEboardInvitationCancel", bool(false), [&]() -> bool {
        return SendPeer(conn, kInvitationCancel, sendto_userid, 0, CancelText(6).c_str(), kAnyOs);
      });
}
TALVO_API bool NConnSendEboardPassword(NConnHandle conn, int64_t sendto_userid,
                                       int32_t questionid, int64_t eboard_roomid,
                                       const char* eboard_password, int32_t peer_os) {
  return platform::GuardExport(&LogText, "NConnSendEboardPassword", bool(false), [&]() -> bool {
    // The password is left out of this log line; only ids and peer_os are written.
    LogMessage("NConnSendEboardPassword sendto=%lld questionid=%d roomid=%lld peer_os=%d",
               static_cast<long long>(sendto_userid), questionid,
               static_cast<long long>(eboard_roomid), peer_os);
    // Kind 3 carries the room id and the encoded password and no message; the caller's peer_os is
    // passed on.
    return SendPeer(conn, kPassword, sendto_userid, 0,
                    EboardText(3, 0, questionid, eboard_roomid, eboard_password, "").c_str(),
                    peer_os);
  });
}
TALVO_API bool NConnReplyEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                          int32_t questionid, bool agree, int32_t peer_os) {
  return platform::GuardExport(&LogText, "NConnReplyEboardInvitation", bool(false), [&]() -> bool {
    // The reply is kind 2 with agree as 1 or 0, no room and no password, to the caller's peer_os.
    return SendPeer(conn, kReply, sendto_userid, 0,
                    EboardText(2, agree ? 1 : 0, questionid, 0, "", "").c_str(), peer_os);
  });
}
TALVO_API bool NConnSendGroupEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                              int32_t questionid, int64_t eboard_roomid,
                                              const char* eboard_password, const char* msg) {
  return platform::GuardExport(
      &LogText, "NConnSendGroupEboardInvitation", bool(false), [&]() -> bool {
        // The group invitation is kind 4 and carries the question, room, password and message
        // together.
        return SendPeer(conn, kGroupInvitation, sendto_userid, 0,
                        EboardText(4, 0, questionid, eboard_roomid, eboard_password, msg).c_str(),
                        kAnyOs);
      });
}
TALVO_API bool NConnSendGroupEboardInvitationCancel(NConnHandle conn, int64_t sendto_userid) {
  return platform::GuardExport(&LogText, "NConnSendGroupEboardInvitationCancel", bool(false),
                               [&]() -> bool {
                                 return SendPeer(conn, kGroupInvitationCancel, sendto_userid, 0,
                                                 CancelText(7).c_str(), kAnyOs);
                               });
}
TALVO_API bool NConnReplyGroupEboardInvitation(NConnHandle conn, int64_t sendto_userid,
                                               int32_t questionid, int64_t eboard_roomid,
                                               bool agree, int32_t peer_os) {
  return platform::GuardExport(
      &LogText, "NConnReplyGroupEboardInvitation", bool(false), [&]() -> bool {
        LogMessage("NConnReplyGroupEboardInvitation sendto=%lld peer_os=%d",
                   static_cast<long long>(sendto_userid), peer_os);
        // The group reply is kind 5 with the room id and agree as 1 or 0, and no password.
        return SendPeer(conn, kGroupReply, sendto_userid, 0,
                        EboardText(5, agree ? 1 : 0, questionid, eboard_roomid, "", "").c_str(),
                        kAnyOs);
      });
}
TALVO_API bool NConnAdmin_BroadcastSystemMsg(NConnHandle conn, const char* msg) {
  return platform::GuardExport(
      &LogText, "NConnAdmin_BroadcastSystemMsg", bool(false), [&]() -> bool {
        // Without a session false is returned before anything is queued.
        if (!FindSession(conn)) return false;
        const RowHeader header{1, 1};
        // The row id is 1 and the message is both the one field and the stub, along with the {1,
        // 1} header.
        return QueueCommandRow(conn, kBroadcastSystemMsg, 1, 0, {msg}, RowText(msg).text, &header);
      });
}
TALVO_API bool NConnAdmin_Recharge(NConnHandle conn, int64_t userid, int32_t jb, int32_t yb) {
  return platform::GuardExport(&LogText, "NConnAdmin_Recharge", bool(false), [&]() -> bool {
    // The user id is the row id; both amounts go as decimal text fields in the order jb, yb.
    return QueueCommandRow(conn, kRecharge, userid, 0, {Dec(jb), Dec(yb)});
  });
}

}  // extern "C"
