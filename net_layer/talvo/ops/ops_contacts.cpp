// Contacts and friends: friends and their applies, teachers, classmates and
// students, recent contacts, user information, friend groups, the black list.
#include <string>

#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

constexpr CommandRow kGetMyFriends{"NConnGetMyFriends", 0, 20, 101};
constexpr CommandRow kGetAddFriendApplys{"NConnGetAddFriendApplys", 0, 79, 0};
constexpr CommandRow kGetMyTeachers{"NConnGetMyTeachers", 0, 110, 0};
constexpr CommandRow kGetMyClassmates{"NConnGetMyClassmates", 0, 111, 0};
constexpr CommandRow kGetMyStudents{"NConnGetMyStudents", 0, 112, 0};
constexpr CommandRow kGetRecentContacts{"NConnGetRecentContacts", 0, 15, 102};
constexpr CommandRow kGetRecentContactsWithSpeakInfo{"NConnGetRecentContactsWithSpeakInfo", 0, 27,
                                                     103};
constexpr CommandRow kRemoveRecentContacts{"NConnRemoveRecentContacts", 0, 120, 1209};
constexpr CommandRow kGetUserBaseInfo{"NConnGetUserBaseInfo", 0, 21, 111};
constexpr CommandRow kGetUserCardInfo{"NConnGetUserCardInfo", 0, 21, 112};
constexpr CommandRow kGetUserSchoolInfo{"NConnGetUserSchoolInfo", 0, 21, 200};
constexpr CommandRow kGetUserLinkInfo{"NConnGetUserLinkInfo", 0, 21, 115};
constexpr CommandRow kAddFriend{"NConnAddFriend", 0, 70, 1201};
constexpr CommandRow kReplyAddFriendQuery{"NConnReplyAddFriendQuery", 0, 71, 1208};
constexpr CommandRow kSetFriendRemarkName{"NConnSetFriendRemarkName", 0, 73, 1202};
constexpr CommandRow kDeleteFriend{"NConnDeleteFriend", 0, 74, 1203};
constexpr CommandRow kMoveFriend{"NConnMoveFriend", 0, 75, 1204};
constexpr CommandRow kAddBlackList{"NConnAddBlackList", 0, 76, 1205};
constexpr CommandRow kRemoveFromBlackList{"NConnRemoveFromBlackList", 0, 77, 1206};
constexpr CommandRow kSetFriendGroup{"NConnSetFriendGroup", 0, 78, 1207};
constexpr CommandRow kGetMyBlackList{"NConnGetMyBlackList", 0, 24, 104};
constexpr CommandRow kBeIgnoredByFriend{"NConnBeIgnoredByFriend", 0, 129, 1210};

// The class lists: school id, grade and classes as strings and as the stub.
void QueueClassList(NConnHandle conn, const CommandRow& row, const char* schoolid, int32_t grade,
                    int32_t classes) {
  // The stub below reuses this wrapped text, so the school goes out identically as the first field
  // and at the start of the stub.
  RowText school(schoolid);
  // The row id and additional byte are 0; the three values go out as fields and again as a
  // comma-joined stub, e.g. school "S1", grade 3, classes 2 give fields "S1","3","2" and stub
  // "S1,3,2".
  QueueCommandRow(conn, row, 0, 0, {school, Dec(grade), Dec(classes)},
                  school.text + "," + Dec(grade) + "," + Dec(classes));
}

// The one request of the user information: the kind is the additional byte.
void NConnGetUserInfo(NConnHandle conn, const CommandRow& row, int64_t userid, uint8_t kind) {
  // The user id is the row id and the kind is the additional byte, with no fields and no stub; the
  // four user-information exports pass kinds 0 to 3.
  QueueCommandRow(conn, row, userid, kind, {});
}

}  // namespace

extern "C" {

// Every export here runs its body through platform::GuardExport under its own export name, with
// LogText handed to it, and returns nothing to the caller.
TALVO_API void NConnGetMyFriends(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetMyFriends", [&] {
    // List requests for friends, recent contacts and the black list pass ListKey() as the stub;
    // the other requests here queue without a stub.
    QueueCommandRow(conn, kGetMyFriends, 0, 0, {}, ListKey());
  });
}
// Unlike the friend list, the applies list is queued without the ListKey() stub.
TALVO_API void NConnGetAddFriendApplys(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetAddFriendApplys", [&] {
    QueueCommandRow(conn, kGetAddFriendApplys, 0, 0, {});
  });
}
// Teachers, classmates and students share QueueClassList and differ only in the row, so commands
// 110, 111 and 112 carry the same school, grade and classes.
TALVO_API void NConnGetMyTeachers(NConnHandle conn, const char* schoolid, int32_t grade,
                                  int32_t classes) {
  platform::GuardExport(&LogText, "NConnGetMyTeachers", [&] {
    QueueClassList(conn, kGetMyTeachers, schoolid, grade, classes);
  });
}
TALVO_API void NConnGetMyClassmates(NConnHandle conn, const char* schoolid, int32_t grade,
                                    int32_t classes) {
  platform::GuardExport(&LogText, "NConnGetMyClassmates", [&] {
    QueueClassList(conn, kGetMyClassmates, schoolid, grade, classes);
  });
}
TALVO_API void NConnGetMyStudents(NConnHandle conn, const char* schoolid, int32_t grade,
                                  int32_t classes) {
  platform::GuardExport(&LogText, "NConnGetMyStudents", [&] {
    QueueClassList(conn, kGetMyStudents, schoolid, grade, classes);
  });
}
TALVO_API void NConnGetRecentContacts(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetRecentContacts", [&] {
    QueueCommandRow(conn, kGetRecentContacts, 0, 0, {}, ListKey());
  });
}
TALVO_API void NConnGetRecentContactsWithSpeakInfo(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetRecentContactsWithSpeakInfo", [&] {
    QueueCommandRow(conn, kGetRecentContactsWithSpeakInfo, 0, 0, {}, ListKey());
  });
}
// The removed contact's user id is the row id; nothing else is sent.
TALVO_API void NConnRemoveRecentContacts(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnRemoveRecentContacts", [&] {
    QueueCommandRow(conn, kRemoveRecentContacts, userid, 0, {});
  });
}
// The four user-information exports share command 21 and differ only in the kind byte (0 base, 1
// card, 2 school, 3 link) and in the answer event of their row.
TALVO_API void NConnGetUserBaseInfo(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnGetUserBaseInfo", [&] {
    NConnGetUserInfo(conn, kGetUserBaseInfo, userid, 0);
  });
}
TALVO_API void NConnGetUserCardInfo(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnGetUserCardInfo", [&] {
    NConnGetUserInfo(conn, kGetUserCardInfo, userid, 1);
  });
}
TALVO_API void NConnGetUserSchoolInfo(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnGetUserSchoolInfo", [&] {
    NConnGetUserInfo(conn, kGetUserSchoolInfo, userid, 2);
  });
}
TALVO_API void NConnGetUserLinkInfo(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnGetUserLinkInfo", [&] {
    NConnGetUserInfo(conn, kGetUserLinkInfo, userid, 3);
  });
}
TALVO_API void NConnAddFriend(NConnHandle conn, int64_t friendid, const char* friendname,
                              const char* msg, int32_t add_friend_togroup,
                              const char* remarkname) {
  platform::GuardExport(&LogText, "NConnAddFriend", [&] {
    // Header values: 200 marks the add, then the friend id, then the target group cast to
    // uint32_t, so a negative group such as -1 becomes 4294967295.
    const RowHeader header{200, friendid, uint32_t(add_friend_togroup)};
    // The message and remark name are the two fields and the friend's name is the stub; the friend
    // id is both the row id and part of the header.
    QueueCommandRow(conn, kAddFriend, friendid, 0, {msg, remarkname}, RowText(friendname).text,
                    &header);
  });
}
TALVO_API void NConnReplyAddFriendQuery(NConnHandle conn, int64_t friendid, int32_t action,
                                        int32_t add_friend_togroup, const char* remarkname) {
  platform::GuardExport(&LogText, "NConnReplyAddFriendQuery", [&] {
    // The reply uses header value 201 where the add uses 200; friend id and group are laid out the
    // same way.
    const RowHeader header{201, friendid, uint32_t(add_friend_togroup)};
    // The action keeps only its low 8 bits as the additional byte; the stub is "refuse" only when
    // action is exactly 3 and "agree" for every other value, such as 1 or 0.
    QueueCommandRow(conn, kReplyAddFriendQuery, friendid, uint8_t(action), {remarkname},
                    action == 3 ? "refuse" : "agree", &header);
  });
}
TALVO_API void NConnSetFriendRemarkName(NConnHandle conn, int64_t friendid,
                                        const char* remarkname) {
  platform::GuardExport(&LogText, "NConnSetFriendRemarkName", [&] {
    // The remark name goes both as the one field and as the stub.
    QueueCommandRow(conn, kSetFriendRemarkName, friendid, 0, {remarkname},
                    RowText(remarkname).text);
  });
}
TALVO_API void NConnDeleteFriend(NConnHandle conn, int64_t friendid) {
  platform::GuardExport(&LogText, "NConnDeleteFriend", [&] {
    QueueCommandRow(conn, kDeleteFriend, friendid, 0, {});
  });
}
TALVO_API void NConnMoveFriend(NConnHandle conn, int64_t friendid, int32_t togroupid) {
  platform::GuardExport(&LogText, "NConnMoveFriend", [&] {
    // The group id is cut to its low 8 bits for the additional byte while the stub keeps the full
    // decimal, e.g. 300 gives byte 44 and stub "300".
    QueueCommandRow(conn, kMoveFriend, friendid, uint8_t(togroupid), {}, Dec(togroupid));
  });
}
TALVO_API void NConnAddBlackList(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnAddBlackList", [&] {
    QueueCommandRow(conn, kAddBlackList, userid, 0, {});
  });
}
TALVO_API void NConnRemoveFromBlackList(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnRemoveFromBlackList", [&] {
    QueueCommandRow(conn, kRemoveFromBlackList, userid, 0, {});
  });
}
TALVO_API void NConnSetFriendGroup(NConnHandle conn, int32_t groupid, const char* groupname) {
  platform::GuardExport(&LogText, "NConnSetFriendGroup", [&] {
    // The group id is widened to int64_t to serve as the row id; the group name is both field and
    // stub.
    QueueCommandRow(conn, kSetFriendGroup, int64_t(groupid), 0, {groupname},
                    RowText(groupname).text);
  });
}
TALVO_API void NConnGetMyBlackList(NConnHandle conn) {
  platform::GuardExport(&LogText, "NConnGetMyBlackList", [&] {
    QueueCommandRow(conn, kGetMyBlackList, 0, 0, {}, ListKey());
  });
}
TALVO_API void NConnBeIgnoredByFriend(NConnHandle conn, int64_t userid) {
  platform::GuardExport(&LogText, "NConnBeIgnoredByFriend", [&] {
    // The user id is the row id, with no fields or stub.
    QueueCommandRow(conn, kBeIgnoredByFriend, userid, 0, {});
  });
}

}  // extern "C"
