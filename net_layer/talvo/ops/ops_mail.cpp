// Mail, notices and message read marks, query answers, offline items and
// the system and school broadcasts.
#include <string>

#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// Turns each mail, notice, read-mark, query-answer, offline and broadcast export into one queued
// command row. Every export runs its body inside platform::GuardExport under its own name. It
// hands a fixed CommandRow, a number, an additional byte and a list of strings to QueueCommandRow.
// The rows are constants, so the exports differ only in which row they pick and what they put in
// those slots. JoinIds flattens id arrays into one comma list, and NConnGetOfflinePendings gives
// the four offline pending lists one shared call shape.
constexpr CommandRow kSendMail{"NConnSendMail", 0, 60, 1100};
constexpr CommandRow kGetMail{"NConnGetMail", 0, 62, 1101};
// The six rows on 63 are told apart only by the additional value their exports pass: 1
// NConnSetMailReaded, 2 NConnRemoveOfflineChat, 3 NConnSetNoticeReaded, 5
// NConnSetNoticeReadedByTarget, 9 NConnSetMsgReaded and 10 both NConnSetMsgReadedBy exports.
constexpr CommandRow kSetMailReaded{"NConnSetMailReaded", 0, 63, 0};
constexpr CommandRow kRemoveOfflineChat{"NConnRemoveOfflineChat", 0, 63, 0};
constexpr CommandRow kSetNoticeReaded{"NConnSetNoticeReaded", 0, 63, 0};
constexpr CommandRow kSetNoticeReadedByTarget{"NConnSetNoticeReadedByTarget", 0, 63, 0};
constexpr CommandRow kSetMsgReaded{"NConnSetMsgReaded", 0, 63, 0};
constexpr CommandRow kSetMsgReadedByIdArr{"NConnSetMsgReadedByIdArr", 0, 63, 0};
constexpr CommandRow kSetMsgReadedById{"NConnSetMsgReadedById", 0, 63, 0};
constexpr CommandRow kDeleteMail{"NConnDeleteMail", 0, 64, 0};
constexpr CommandRow kReplyQuery{"NConnReplyQuery", 0, 68, 1107};
constexpr CommandRow kGetOfflineMail{"NConnGetOfflineMail", 0, 61, 304};
constexpr CommandRow kGetOfflineQuery{"NConnGetOfflineQuery", 0, 17, 300};
constexpr CommandRow kGetOfflineChat{"NConnGetOfflineChat", 0, 17, 301};
constexpr CommandRow kGetOfflineNotice{"NConnGetOfflineNotice", 0, 17, 302};
constexpr CommandRow kGetOfflineChannelSpeaks{"NConnGetOfflineChannelSpeaks", 0, 17, 307};
constexpr CommandRow kGetSysBroadcast{"NConnGetSysBroadcast", 0, 22, 100};
constexpr CommandRow kGetSchoolBroadcast{"NConnGetSchoolBroadcast", 0, 130, 113};

// The ids in decimal joined by ",", below 1024 characters: an id that would
// not fit is left out and the next ones are tried.
std::string JoinIds(const int64_t* ids, int32_t count) {
  std::string text;
  // A null array, or a count of zero or less, yields an empty string, and the callers still send
  // that string.
  for (int32_t i = 0; ids != nullptr && i < count; ++i) {
    std::string id = Dec(ids[i]);
    // The separator is counted only when text is not empty. For example, text "12,345" (6 chars)
    // plus id 7 gives 6 + 1 + 1 = 8. Only a sum above 1023 skips the id, and a shorter id later in
    // the array can still be added.
    size_t grown = text.size() + (text.empty() ? 0 : 1) + id.size();
    if (grown > 1023) continue;
    if (!text.empty()) text += ',';
    text += id;
  }
  return text;
}

// The four offline lists: pending type 1 to 4 with an empty-prefix key.
void NConnGetOfflinePendings(NConnHandle conn, const CommandRow& row, uint8_t type) {
  // The pending type rides in the additional byte, the single string is empty, and ListKey()
  // supplies the key text.
  QueueCommandRow(conn, row, 0, type, {""}, ListKey());
}

}  // namespace

extern "C" {

TALVO_API void NConnSendMail(NConnHandle conn, const int64_t* userids, int32_t count,
                             const char* content) {
  platform::GuardExport(&LogText, "NConnSendMail", [&] {
    // This is the only export here that passes an explicit RowHeader, zeroed, with an empty key.
    // Its strings are the joined recipients, the content and an empty third field.
    const RowHeader header{0, 0};
    QueueCommandRow(conn, kSendMail, 0, 0, {JoinIds(userids, count), content, ""}, "", &header);
  });
}
TALVO_API void NConnGetMail(NConnHandle conn, int32_t mailid) {
  platform::GuardExport(&LogText, "NConnGetMail", [&] {
    // The mail id goes both in the number slot and, in decimal, as the key text, so mail 42 is
    // keyed "42".
    QueueCommandRow(conn, kGetMail, mailid, 0, {}, Dec(mailid));
  });
}
TALVO_API void NConnSetMailReaded(NConnHandle conn, int32_t mailid) {
  platform::GuardExport(&LogText, "NConnSetMailReaded", [&] {
    QueueCommandRow(conn, kSetMailReaded, mailid, 1, {});
  });
}
TALVO_API void NConnRemoveOfflineChat(NConnHandle conn, int32_t mailid) {
  platform::GuardExport(&LogText, "NConnRemoveOfflineChat", [&] {
    QueueCommandRow(conn, kRemoveOfflineChat, mailid, 2, {});
  });
}
TALVO_API void NConnSetNoticeReaded(NConnHandle conn, int32_t noticeid) {
  platform::GuardExport(&LogText, "NConnSetNoticeReaded", [&] {
    QueueCommandRow(conn, kSetNoticeReaded, noticeid, 3, {});
  });
}
TALVO_API void NConnSetNoticeReadedByTarget(NConnHandle conn, int32_t msgtype,
                                            int32_t noticeid) {
  platform::GuardExport(&LogText, "NConnSetNoticeReadedByTarget", [&] {
    // The notice id travels twice: in the number slot and as the second string after the message
    // type.
    QueueCommandRow(conn, kSetNoticeReadedByTarget, noticeid, 5, {Dec(msgtype), Dec(noticeid)});
  });
}
TALVO_API void NConnSetMsgReaded(NConnHandle conn, int64_t fromuserid, int32_t msg_type) {
  platform::GuardExport(&LogText, "NConnSetMsgReaded", [&] {
    // The sender's 64-bit user id fills the number slot, and only the message type is sent as
    // text.
    QueueCommandRow(conn, kSetMsgReaded, fromuserid, 9, {Dec(msg_type)});
  });
}
TALVO_API void NConnSetMsgReadedByIdArr(NConnHandle conn, int32_t msg_type, const int64_t* ids,
                                        int32_t count) {
  platform::GuardExport(&LogText, "NConnSetMsgReadedByIdArr", [&] {
    // The number slot stays 0 and the ids go as one comma list behind the message type. For
    // example, ids {5, 6} with type 2 send the strings "2" and "5,6".
    QueueCommandRow(conn, kSetMsgReadedByIdArr, 0, 10, {Dec(msg_type), JoinIds(ids, count)});
  });
}
TALVO_API void NConnSetMsgReadedById(NConnHandle conn, int32_t msg_type, int64_t id) {
  platform::GuardExport(&LogText, "NConnSetMsgReadedById", [&] {
    // This shares additional 10 and the string layout with NConnSetMsgReadedByIdArr, so a single
    // id is sent exactly like a one-element array.
    QueueCommandRow(conn, kSetMsgReadedById, 0, 10, {Dec(msg_type), Dec(id)});
  });
}
TALVO_API void NConnDeleteMail(NConnHandle conn, int32_t mailid) {
  platform::GuardExport(&LogText, "NConnDeleteMail", [&] {
    QueueCommandRow(conn, kDeleteMail, mailid, 0, {});
  });
}
TALVO_API void NConnReplyQuery(NConnHandle conn, int32_t queryid, uint8_t result) {
  platform::GuardExport(&LogText, "NConnReplyQuery", [&] {
    // The caller's result byte is passed through unchanged as the additional value.
    QueueCommandRow(conn, kReplyQuery, queryid, result, {});
  });
}
TALVO_API void NConnGetOfflineMail(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetOfflineMail", [&] {
    // Offline mail uses its own row on 61, with no pending type or key, unlike the four lists that
    // follow.
    QueueCommandRow(conn, kGetOfflineMail, 0, 0, {});
  });
}
TALVO_API void NConnGetOfflineQuery(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetOfflineQuery", [&] {
    NConnGetOfflinePendings(conn, kGetOfflineQuery, 1);
  });
}
TALVO_API void NConnGetOfflineChat(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetOfflineChat", [&] {
    NConnGetOfflinePendings(conn, kGetOfflineChat, 2);
  });
}
TALVO_API void NConnGetOfflineNotice(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetOfflineNotice", [&] {
    NConnGetOfflinePendings(conn, kGetOfflineNotice, 3);
  });
}
TALVO_API void NConnGetOfflineChannelSpeaks(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetOfflineChannelSpeaks", [&] {
    NConnGetOfflinePendings(conn, kGetOfflineChannelSpeaks, 4);
  });
}
TALVO_API void NConnGetSysBroadcast(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetSysBroadcast", [&] {
    // Both broadcast requests carry only their row: number and additional are 0 and the string
    // list is empty.
    QueueCommandRow(conn, kGetSysBroadcast, 0, 0, {});
  });
}
TALVO_API void NConnGetSchoolBroadcast(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetSchoolBroadcast", [&] {
    QueueCommandRow(conn, kGetSchoolBroadcast, 0, 0, {});
  });
}

}  // extern "C"
