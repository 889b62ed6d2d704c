// Handlers of the server pushes of group 0 and the account notices.
//
// Unknown commands, query types, kinds and infotypes are logged and
// dropped, never read as another record.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/text_utils.h"
#include "common/url_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/dispatch/dispatch_rows.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/session/p2p_files.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "platform/sync/mutex.h"

namespace talvo {

namespace {

// Field k (from 0) of a text split at separator, at most max characters.
std::string Field(const char* text, char separator, int k, size_t max) {
  // The buffer holds max + 1 zero bytes, which leaves GetSplitField room for max characters plus
  // the terminator. The resize then cuts the string at its first zero, so the result carries no
  // padding zeros.
  std::string out(max + 1, '\0');
  GetSplitField(text, separator, k, out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Apply messages are cut at 198 characters.
std::string ApplyFields2To6(const NConnApplyInfo& a) {
  char text[400];
  // The five fields are joined by colons: with f2 = 1, f3 = "a", f4 = 2, f5 = "b" and f6 = 3 the
  // text is "1:a:2:b:3". The 400-byte buffer bounds the formatting before the cut to 198
  // characters.
  std::snprintf(text, sizeof text, "%d:%s:%d:%s:%d", a.f2, a.f3, a.f4, a.f5, a.f6);
  return std::string(text).substr(0, 198);
}

std::string ApplyFields3To6(const NConnApplyInfo& a) {
  char text[400];
  // This uses the same cut but starts at f3 and joins with commas, so the same record gives
  // "a,2,b,3".
  std::snprintf(text, sizeof text, "%s,%d,%s,%d", a.f3, a.f4, a.f5, a.f6);
  return std::string(text).substr(0, 198);
}

// ---- Relayed peer messages ----

void OnEboardInvitation(const PacketContext& packet, const TransmitHeader& header,
                        const std::string& message) {
  NConnEboardMsgInfo info{};
  // The message has the form "fields&text": the comma-separated fields come before the first '&'
  // and the free text follows it. Without any '&', both the fields and info.msg stay empty, since
  // info starts zeroed.
  const size_t amp = message.find('&');
  std::string fields = amp == std::string::npos ? std::string() : message.substr(0, amp);
  // Only the first 1023 characters of the fields are split.
  if (fields.size() > 1023) fields.resize(1023);
  if (amp != std::string::npos)
    std::snprintf(info.msg, sizeof info.msg, "%s", message.c_str() + amp + 1);
  info.fromuserid = header.sender;
  std::snprintf(info.username, sizeof info.username, "%s", header.sendername);
  std::snprintf(info.userface, sizeof info.userface, "%s", header.senderface);
  info.defaultface = header.defaultface;
  // The fields come in this order: infotype, agree, questionid, roomid, the URL-encoded room
  // password and os. Each is read as at most 299 characters.
  info.infotype = TextToInt(Field(fields.c_str(), ',', 0, 299).c_str());
  info.agree = TextToInt(Field(fields.c_str(), ',', 1, 299).c_str());
  info.questionid = TextToInt(Field(fields.c_str(), ',', 2, 299).c_str());
  info.roomid = TextToInt64(Field(fields.c_str(), ',', 3, 299).c_str());
  common::UrlDecode(Field(fields.c_str(), ',', 4, 299).c_str(), info.roompassword,
                    sizeof info.roompassword);
  info.os = TextToInt(Field(fields.c_str(), ',', 5, 299).c_str());
  // The room password is logged as "(hidden)" in place of its value, so it never reaches the log.
  LogMessage("ParseSvrCmd_EboardInvition,  fromuserid=%" PRId64
             " username=%s  userface:%s  defaultface:%d  infotype:%d  agree:%d  questionid:%d  "
             "  roomid:%" PRId64 "   roompassword:%s  msg%s   os=%d ",
             info.fromuserid, info.username, info.userface, info.defaultface, info.infotype,
             info.agree, info.questionid, info.roomid, "(hidden)", info.msg, info.os);
  // The table is indexed by infotype, and slot 0 is never used because the check below rejects it.
  // The order is not ascending: infotype 2 posts 5012 and infotype 3 posts 5011.
  static const int32_t kEvents[] = {0, 5010, 5012, 5011, 5013, 5014, 5015, 5016};
  if (info.infotype < 1 || info.infotype > 7) {
    LogMessage("ParseSvrCmd_EboardInvition unkown InfoType: %d", info.infotype);
    return;
  }
  PostRecord(packet.conn, kEvents[info.infotype], 0, header.sender, nullptr, info);
}

// The sender details are copied from the transmit header, and snprintf truncates the name and face
// to the record's field sizes.
NConnP2pFileInfo P2pFileInfoFromHeader(const TransmitHeader& header) {
  NConnP2pFileInfo info{};
  info.sendtime = header.sendtime;
  info.peer = header.sender;
  std::snprintf(info.peername, sizeof info.peername, "%s", header.sendername);
  std::snprintf(info.peerface, sizeof info.peerface, "%s", header.senderface);
  info.defaultface = header.defaultface;
  return info;
}

// This works like Field but reads the value of a named attribute of the message, at most max
// characters.
std::string Attr(const std::string& message, const char* name, size_t max) {
  std::string out(max + 1, '\0');
  GetAttrValue(message.c_str(), name, out.data(), out.size());
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A file sent without asking (a chat image) is accepted at once into the
// chat file folder of its sender, under its task id, whatever size it states
// (no file data moves through the library). A task id that names no file
// there is refused.
void AcceptChatFile(const PacketContext& packet, const TransmitHeader& header,
                    const std::string& taskid, int64_t filesize) {
  char path[1024] = "";
  // When no path can be made, path stays empty and the answer is a refusal. An answer goes back to
  // the peer in both cases.
  const bool accept = MakeChatImageFilePath(header.sender, taskid.c_str(), path, sizeof path);
  if (!accept)
    LogMessage("ParseSvrCmd_TRANSMIT: chat file refused PeerID:%" PRId64
               " taskid:%s filesize=%" PRId64,
               header.sender, taskid.c_str(), filesize);
  // The 3 passed here is the same tasktype value that routed the offer to this function.
  P2pAnswerFile(packet.conn.Handle(), header.sender, P2pTaskId(taskid.c_str()), accept, 3, path);
}

void OnFileOffer(const PacketContext& packet, const TransmitHeader& header,
                 const std::string& message) {
  NConnP2pFileInfo info = P2pFileInfoFromHeader(header);
  // The task id is read at up to 79 characters and is then truncated again to the size of
  // info.taskid.
  std::string taskid = Attr(message, "taskid", 79);
  std::snprintf(info.taskid, sizeof info.taskid, "%s", taskid.c_str());
  info.filesize = TextToInt64(Attr(message, "filesize", 39).c_str());
  std::snprintf(info.filename, sizeof info.filename, "%s", Attr(message, "filename", 319).c_str());
  int32_t tasktype = TextToInt(Attr(message, "tasktype", 39).c_str());
  // A chat file posts no event; its only effect is the answer that AcceptChatFile sends back.
  if (tasktype == 3) return AcceptChatFile(packet, header, taskid, info.filesize);
  // Tasktype 1 is a file and 2 is a directory, and both post 5100 with the sender as id. Any other
  // tasktype is only logged.
  if (tasktype == 1 || tasktype == 2) {
    info.state = tasktype == 1 ? NCONN_P2PFILE_FILE_OFFERED : NCONN_P2PFILE_DIR_OFFERED;
    PostRecord(packet.conn, 5100, 0, header.sender, nullptr, info);
    return;
  }
  LogMessage("ERROR TRANS_QUERY_TYPE_P2P_QEURY PeerID:%" PRId64 " taskid:%s tasktype=%d ",
             header.sender, taskid.c_str(), tasktype);
}

void OnFileAnswer(const PacketContext& packet, const TransmitHeader& header,
                  const std::string& message) {
  NConnP2pFileInfo info = P2pFileInfoFromHeader(header);
  const std::string taskid = Attr(message, "taskid", 79);
  std::snprintf(info.taskid, sizeof info.taskid, "%s", taskid.c_str());
  // The accept attribute is read as a truth text, and anything IsTrueText does not accept counts
  // as refused.
  info.state = IsTrueText(Attr(message, "accept", 39).c_str()) ? NCONN_P2PFILE_ACCEPTED
                                                               : NCONN_P2PFILE_REFUSED;
  int32_t tasktype = TextToInt(Attr(message, "tasktype", 39).c_str());
  // For a chat file (tasktype 3) the send is started and nothing is posted, whatever accept says;
  // known records whether P2pStartSend found the task. Tasktype 0 posts nothing, and every other
  // tasktype posts 5102.
  if (tasktype == 3) {
    const bool known = P2pStartSend(header.sender, P2pTaskId(taskid.c_str()));
    LogMessage("ParseSvrCmd_TRANSMIT: NConnP2PStartSend PeerID:%" PRId64 " taskid:%s known=%s",
               header.sender, taskid.c_str(), known ? "true" : "false");
    return;
  }
  if (tasktype == 0) return;
  PostRecord(packet.conn, 5102, 0, header.sender, nullptr, info);
}

// The peer's details for the transfer it names.
void OnFileDetails(const TransmitHeader& header, const std::string& message) {
  const std::string taskid = Attr(message, "taskid", 299);
  P2pFileManager& manager = GetP2pFileManager();
  // The manager lock is held to the end of the function, so OnFileStop, which takes the same lock,
  // cannot remove the transfer while its peer fields are being written.
  platform::MutexLock hold(manager.Lock());
  P2pFile* transfer = manager.Find(header.sender, taskid);
  if (transfer == nullptr) {
    LogMessage("ParseSvrCmd_TRANSMIT: peer file details of %" PRId64 " taskid:%s has no transfer",
               header.sender, taskid.c_str());
    return;
  }
  // Each detail from the header overwrites what the transfer held, so the latest details packet
  // wins.
  transfer->peer = header.sender;
  transfer->peer_name = header.sendername;
  transfer->peer_face = header.senderface;
  transfer->peer_default_face = header.defaultface;
  LogMessage("ParseSvrCmd_TRANSMIT: peer file taskid:%s PeerID:%" PRId64
             " name=%s face=%s defaultface=%d",
             taskid.c_str(), header.sender, header.sendername, header.senderface,
             int(header.defaultface));
}

void OnFileStop(const PacketContext& packet, const TransmitHeader& header,
                const std::string& message) {
  const std::string taskid = Attr(message, "taskid", 299);
  {
    // The inner scope releases the manager lock before the event is posted. RemoveOldest runs on
    // every stop, in addition to removing the named task.
    P2pFileManager& manager = GetP2pFileManager();
    platform::MutexLock hold(manager.Lock());
    manager.Remove(header.sender, taskid);
    manager.RemoveOldest();
  }
  int32_t tasktype = TextToInt(Attr(message, "tasktype", 79).c_str());
  // Stops of tasktype 0 and of chat files (3) post nothing. Every other stop posts 5109 with the
  // raw message as its text.
  if (tasktype == 0 || tasktype == 3) return;
  packet.conn.PostEvent(5109, 0, header.sender, message.c_str());
}

// ---- Synchronisation notices ----

using SyncHandler = void (*)(CUdpSvrConn& conn, const CKeyValueList& values);

// Value returns "" for a missing key, so its result can go straight to the parsers and to
// snprintf. Has separates a missing key from one whose value is empty.
const char* Value(const CKeyValueList& values, const char* key) { return values.Find(key, ""); }
bool Has(const CKeyValueList& values, const char* key) {
  return values.Find(key, nullptr) != nullptr;
}

void SyncMoney(CUdpSvrConn& conn, const CKeyValueList& v) {
  // PostMoneyEvent splits the value text. Nothing is posted when the key is absent.
  if (Has(v, "value")) PostMoneyEvent(Value(v, "value"), conn);
}
void SyncScore(CUdpSvrConn& conn, const CKeyValueList& v) {
  if (Has(v, "value")) PostScoreEvent(Value(v, "value"), conn);
}
void SyncBaseInfo(CUdpSvrConn& conn, const CKeyValueList& v) {
  // A notice without a value changes neither the own name nor the face.
  if (!Has(v, "value")) return;
  NConnUserBaseInfo base;
  DecodeUserBaseInfo(Value(v, "value"), &base);
  // The connection's own name and face are set before record 9001 is posted. The -1 marks a face
  // given as text rather than as a number, as in OnOwnFace.
  conn.SetOwnName(base.name);
  conn.SetOwnFace(base.face, -1);
  PostRecord(conn, 9001, 0, 0, nullptr, base);
}
void SyncRealName(CUdpSvrConn& conn, const CKeyValueList& v) {
  // The card starts zeroed, so a missing baseinfo leaves card.base empty and missing keys give
  // empty texts.
  NConnUserCardInfo card{};
  if (Has(v, "baseinfo")) DecodeUserBaseInfo(Value(v, "baseinfo"), &card.base);
  card.s2_5 = TextToInt(Value(v, "authentic_level"));
  // The order matters: entry i is copied into card.s8_14[i], and the loop bound of 7 equals the
  // number of entries.
  static const char* const kTexts[] = {"mail",
                                       "realname",
                                       "identity_card",
                                       "identity_card_resid",
                                       "techer_certificate",
                                       "techer_certificate_resid",
                                       "bind_mobile"};
  for (int i = 0; i < 7; ++i)
    std::snprintf(card.s8_14[i], sizeof card.s8_14[i], "%s", Value(v, kTexts[i]));
  PostRecord(conn, 9002, 0, 0, nullptr, card);
}
void SyncFace(CUdpSvrConn& conn, const CKeyValueList& v) {
  if (!Has(v, "value")) return;
  conn.SetOwnFace(Value(v, "value"), -1);
  conn.PostEvent(9004, 0, 0, Value(v, "value"));
}
void SyncMobile(CUdpSvrConn& conn, const CKeyValueList& v) {
  if (Has(v, "value")) conn.PostEvent(9005, 0, 0, Value(v, "value"));
}
void SyncMail(CUdpSvrConn& conn, const CKeyValueList& v) {
  if (Has(v, "value")) conn.PostEvent(9006, 0, 0, Value(v, "value"));
}
void SyncSigninCourse(CUdpSvrConn& conn, const CKeyValueList& v) {
  // The course event is posted only for an id made entirely of digits. The balance in ye is posted
  // on its own, even when the course event is not.
  if (Has(v, "id") && common::IsAllDigits(Value(v, "id")))
    conn.PostEvent(9307, TextToInt(Value(v, "type")), TextToInt64(Value(v, "id")),
                   Value(v, "title"));
  if (Has(v, "ye")) PostMoneyEvent(Value(v, "ye"), conn);
}
void SyncBuyRecordCourse(CUdpSvrConn& conn, const CKeyValueList& v) {
  if (Has(v, "id") && common::IsAllDigits(Value(v, "id")))
    conn.PostEvent(9308, 0, TextToInt64(Value(v, "id")), Value(v, "title"));
  if (Has(v, "ye")) PostMoneyEvent(Value(v, "ye"), conn);
}
void SyncEboardCancel(CUdpSvrConn& conn, const CKeyValueList& v) {
  // A cancel of type "group" posts 5016 and any other type posts 5015, with the text "disposed".
  // These are the same events that OnEboardInvitation posts for infotypes 7 and 6.
  conn.PostEvent(std::strcmp(Value(v, "type"), "group") == 0 ? 5016 : 5015, 0,
                 TextToInt64(Value(v, "friendid")), "disposed");
}
void SyncAddFriendReply(CUdpSvrConn& conn, const CKeyValueList& v) {
  int32_t action = TextToInt(Value(v, "action"));
  int64_t userid = TextToInt64(Value(v, "userid"));
  // Action 1 posts the decoded friend as record 9109 with result 1. Action 2 posts 9109 with
  // result 2 and only the user name. Any other action posts nothing.
  if (action == 1) {
    NConnFriendInfo info;
    DecodeFriendInfo(Value(v, "userinfo"), &info);
    PostRecord(conn, 9109, 1, userid, Value(v, "username"), info);
  } else if (action == 2) {
    conn.PostEvent(9109, 2, userid, Value(v, "username"));
  }
}
void SyncStudentApply(CUdpSvrConn& conn, const CKeyValueList& v) {
  NConnApplyInfo apply;
  DecodeApplyInfo(Value(v, "newstatus"), &apply);
  // The record's text is fields 3 to 6 joined by commas and cut at 198 characters.
  PostRecord(conn, 9114, 0, TextToInt64(Value(v, "studentid")), ApplyFields3To6(apply).c_str(),
             apply);
}
void SyncDeleteRecent(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9213, 0, TextToInt64(Value(v, "userid")), nullptr);
}
void SyncDeleteFriends(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9210, 0, TextToInt64(Value(v, "userid")), nullptr);
}
void SyncAddIgnore(CUdpSvrConn& conn, const CKeyValueList& v) {
  NConnUserBaseInfo base;
  DecodeUserBaseInfo(Value(v, "info"), &base);
  PostRecord(conn, 9214, 0, base.userid, nullptr, base);
}
void SyncHasAddFriend(CUdpSvrConn& conn, const CKeyValueList& v) {
  NConnFriendInfo info;
  DecodeFriendInfo(Value(v, "userinfo"), &info);
  PostRecord(conn, 9208, 0, TextToInt64(Value(v, "userid")), nullptr, info);
}
void SyncFriendQueryDisposed(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9215, 0, TextToInt64(Value(v, "userid")), Value(v, "result"));
}
void SyncSeatWorkSubmitted(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9401, 0, TextToInt(Value(v, "id")), Value(v, "score"));
}
void SyncRecordCourseViewed(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9402, 0, TextToInt64(Value(v, "id")), nullptr);
}
void SyncSchoolInformRead(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9405, 0, TextToInt64(Value(v, "unread_count")), nullptr);
}
void SyncPingkeCount(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9406, 0, TextToInt64(Value(v, "unread_count")), nullptr);
}
void SyncClassActivityCount(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9407, 0, TextToInt64(Value(v, "unread_count")), Value(v, "classid"));
}
void SyncWithdrawn(CUdpSvrConn& conn, const CKeyValueList& v) {
  // For example, itemtype 2, itemid 15 and sendto 7 give the text "2,15,7".
  char text[299];
  std::snprintf(text, sizeof text, "%d,%" PRId64 ",%" PRId64, TextToInt(Value(v, "itemtype")),
                TextToInt64(Value(v, "itemid")), TextToInt64(Value(v, "sendto")));
  conn.PostEvent(9403, 0, 0, text);
}
void SyncTeacherApplyResult(CUdpSvrConn& conn, const CKeyValueList& v) {
  int32_t result = TextToInt(Value(v, "result"));
  // Result 1 maps to "agree", 2 to "refuse" and 3 to "auto"; every other value maps to "unknown".
  const char* text = result == 1 ? "agree" : result == 2 ? "refuse" : result == 3 ? "auto"
                                                                                   : "unknown";
  conn.PostEvent(9216, 0, TextToInt64(Value(v, "schoolid")), text);
}
void SyncLeaveSchool(CUdpSvrConn& conn, const CKeyValueList& v) {
  conn.PostEvent(9217, 0, TextToInt64(Value(v, "schoolid")), nullptr);
}
void SyncSendChat(CUdpSvrConn& conn, const CKeyValueList& v) {
  // The speak starts zeroed, so keys absent from the notice leave fields empty rather than stale.
  NConnSpeakInfo speak{};
  speak.msgtype = TextToInt(Value(v, "type"));
  speak.sendtime = TextToUint(Value(v, "time"));
  speak.itemid = TextToInt(Value(v, "id"));
  speak.sendto = TextToInt64(Value(v, "sendto"));
  speak.fromuserid = TextToInt64(Value(v, "from"));
  speak.defaultface = TextToInt(Value(v, "dface"));
  std::snprintf(speak.face, sizeof speak.face, "%s", Value(v, "face"));
  std::snprintf(speak.username, sizeof speak.username, "%s", Value(v, "name"));
  std::snprintf(speak.content, sizeof speak.content, "%s", Value(v, "msg"));
  int32_t event = 0;
  // Msgtype 10 is plain text and posts 9120. Msgtype 12 is audio, decoded from the copied content,
  // and posts 9121. Msgtype 11 carries attachments and posts 9122. Any other msgtype posts nothing
  // and writes no log line.
  if (speak.msgtype == 10) {
    event = 9120;
  } else if (speak.msgtype == 12) {
    DecodeSpeakAudio(speak.content, &speak);
    event = 9121;
  } else if (speak.msgtype == 11) {
    DecodeSpeakAttachments(speak.content, true, &speak);
    event = 9122;
  }
  if (event != 0) PostRecord(conn, event, 0, speak.fromuserid, nullptr, speak);
}

// Each row pairs a synchronisation kind with the handler that OnSynchronizePush calls for it.
struct SyncRow {
  const char* kind;
  SyncHandler handler;
};

// Rows are searched in order with an exact string comparison, and the first matching kind handles
// the notice. A duplicate kind further down would therefore never run.
const SyncRow kSyncRows[] = {
    {"money", SyncMoney},
    {"score", SyncScore},
    {"baseinfo", SyncBaseInfo},
    {"realname", SyncRealName},
    {"face", SyncFace},
    {"mobile", SyncMobile},
    {"mail", SyncMail},
    {"signin_onlinecourse", SyncSigninCourse},
    {"buy_recordcourse", SyncBuyRecordCourse},
    {"eboard_invention_cancel", SyncEboardCancel},
    {"addfriendreply", SyncAddFriendReply},
    {"student_apply_dispose", SyncStudentApply},
    {"delete_recent", SyncDeleteRecent},
    {"delete_friends", SyncDeleteFriends},
    {"add_ignore", SyncAddIgnore},
    {"has_add_friend", SyncHasAddFriend},
    {"has_dispose_friendquery", SyncFriendQueryDisposed},
    {"has_submit_seatwork", SyncSeatWorkSubmitted},
    {"has_view_recordcourse", SyncRecordCourseViewed},
    {"has_read_schoolinform", SyncSchoolInformRead},
    {"pingke_inform_count", SyncPingkeCount},
    {"class_activity_count", SyncClassActivityCount},
    {"chexiao", SyncWithdrawn},
    {"teacher_apply_result", SyncTeacherApplyResult},
    {"leave_school", SyncLeaveSchool},
    {"send_chat", SyncSendChat},
};

}  // namespace

// ---- Account notices ----

void PostMoneyEvent(const char* text, CUdpSvrConn& conn) {
  // The text "a,b" gives the values {a, b}. For example, "120,30" posts 9000 with 120 as id and
  // the 8-byte array {120, 30} as payload.
  int32_t values[2] = {TextToInt(Field(text, ',', 0, 99).c_str()),
                       TextToInt(Field(text, ',', 1, 99).c_str())};
  conn.PostEvent(9000, 1, values[0], nullptr, values, 0, int32_t(sizeof values));
}

void PostScoreEvent(const char* text, CUdpSvrConn& conn) {
  // The text "a,b,c" fills three values, and the second one, not the first, is passed as id. For
  // example, "1,50,3" posts 9008 with id 50 and a 12-byte payload.
  int32_t values[3] = {TextToInt(Field(text, ',', 0, 99).c_str()),
                       TextToInt(Field(text, ',', 1, 99).c_str()),
                       TextToInt(Field(text, ',', 2, 99).c_str())};
  conn.PostEvent(9008, 1, values[1], nullptr, values, 0, int32_t(sizeof values));
}

// ---- Pushes ----

void OnTransmitPush(const PacketContext& packet, int32_t) {
  TransmitHeader header;
  // A packet shorter than the header is logged and dropped before any field is read.
  if (!TransmitHeaderToHostOrder(packet.data, packet.length, &header)) {
    LogMessage("ParseSvrCmd_TRANSMIT short packet datalen=%u", packet.length);
    return;
  }
  // The message strings start right after the fixed-size header.
  StringListReader strings(packet.data + kTransmitHeaderSize,
                           packet.length - uint32_t(kTransmitHeaderSize));
  std::string message = strings.Next(kMaxReplyText);
  // E-board messages (querytype 303) are logged as "(e-board)" because their fields include a room
  // password.
  LogMessage("ParseSvrCmd_TRANSMIT, param.target=%" PRId64 " fromuser:%" PRId64
             "  fromusername=%s  querytype:%d   msg:%s  sendto_os=%d",
             packet.param.target, header.sender, header.sendername, header.querytype,
             header.querytype == 303 ? "(e-board)" : message.c_str(), int(header.peer_os));
  // The speak starts zeroed for the cases that fill only part of it.
  NConnSpeakInfo speak{};
  switch (header.querytype) {
    case 200:
      SpeakInfoFromHeader(header, &speak);
      // A text chat keeps at most 1023 characters of the message.
      std::snprintf(speak.content, sizeof speak.content, "%.1023s", message.c_str());
      PostRecord(packet.conn, NConnEvent_OnSpeakPeerText, 0, speak.fromuserid, nullptr, speak);
      break;
    case 302:
      SpeakInfoFromHeader(header, &speak);
      // A window shake carries no content, so only the header details are posted.
      PostRecord(packet.conn, NConnEvent_OnShakeWindow, 0, speak.fromuserid, nullptr, speak);
      break;
    case 303: OnEboardInvitation(packet, header, message); break;
    case 305: OnFileOffer(packet, header, message); break;
    case 306: OnFileAnswer(packet, header, message); break;
    case 307: OnFileDetails(header, message); break;
    case 308: OnFileStop(packet, header, message); break;
    default:
      LogMessage("ParseSvrCmd_TRANSMIT: unknown querytype %d dropped", header.querytype);
      break;
  }
}

void OnAccountPush(const PacketContext& packet, int32_t) {
  std::string text = packet.Strings().Next(kMaxReplyText);
  // The target selects the kind: 1 is an account balance text, and 3 is a number posted as the id
  // of 9404. Any other kind is logged and dropped.
  if (packet.param.target == 1) PostMoneyEvent(text.c_str(), packet.conn);
  else if (packet.param.target == 3) packet.conn.PostEvent(9404, 0, TextToInt64(text.c_str()), nullptr);
  else LogMessage("ParseSvrCmd: push 161 of kind %" PRId64 " dropped", packet.param.target);
}

void OnApplyResultPush(const PacketContext& packet, int32_t) {
  StringListReader strings = packet.Strings();
  // String 1 is the text and string 2 is the result, read at up to 59 characters.
  std::string text = strings.Next(kMaxReplyText);
  int32_t result = TextToInt(strings.Next(59).c_str());
  const int64_t target = packet.param.target;
  // The pairs are crossed: 2 posts 9202 and 3 posts 9201, while 4 posts 9204 and 5 posts 9203.
  switch (packet.param.additional) {
    case 1: packet.conn.PostEvent(9200, result, target, text.c_str()); break;
    case 2: packet.conn.PostEvent(9202, result, target, text.c_str()); break;
    case 3: packet.conn.PostEvent(9201, result, target, text.c_str()); break;
    case 4: packet.conn.PostEvent(9204, result, target, text.c_str()); break;
    case 5: packet.conn.PostEvent(9203, result, target, text.c_str()); break;
    case 7: packet.conn.PostEvent(9207, result, target, text.c_str()); break;
    // Kind 6 carries an apply record in its text. The record's text is fields 2 to 6 joined by
    // colons.
    case 6: {
      NConnApplyInfo apply;
      DecodeApplyInfo(text.c_str(), &apply);
      PostRecord(packet.conn, 9205, 0, target, ApplyFields2To6(apply).c_str(), apply);
      break;
    }
    default:
      LogMessage("ParseSvrCmd: apply result of kind %d dropped", packet.param.additional);
      break;
  }
}

void OnSpeakPush(const PacketContext& packet, int32_t) {
  NConnSpeakInfo speak;
  DecodeSpeakInfo(packet.data, packet.length, &speak);
  // Msgtype 103 posts 9111 and is keyed by speak.reserved instead of the sender. Msgtype 90 posts
  // 9103, and every other msgtype posts 9102.
  if (speak.msgtype == 103) PostRecord(packet.conn, 9111, 0, speak.reserved, nullptr, speak);
  else PostRecord(packet.conn, speak.msgtype == 90 ? 9103 : 9102, 0, speak.fromuserid, nullptr, speak);
}

void OnChannelSpeakPush(const PacketContext& packet, int32_t) {
  TransmitHeader header;
  SpeakExtra extra;
  // Both the header and the extra block that follows it must convert, or the packet is dropped.
  if (!TransmitHeaderToHostOrder(packet.data, packet.length, &header) ||
      !ConvertSpeakExtraToHostOrder(packet.data + kTransmitHeaderSize,
                                    packet.length - kTransmitHeaderSize, &extra)) {
    LogMessage("ParseSvrCmd: short channel speak datalen=%u", packet.length);
    return;
  }
  // The strings start after both fixed-size blocks, and the content keeps at most 1023 characters.
  const size_t skip = kTransmitHeaderSize + kSpeakExtraSize;
  StringListReader strings(packet.data + skip, packet.length - uint32_t(skip));
  std::string content = strings.Next(1023);
  switch (header.querytype) {
    // Querytype 3 posts a brief through PostChannelSpeakEvent. Querytypes 21 (attachments, 9117)
    // and 22 (audio, 9116) post a full speak record.
    case 3: {
      NConnChannelSpeakBrief brief;
      ChannelSpeakBriefFrom(header, extra, content.c_str(), &brief);
      packet.conn.PostChannelSpeakEvent(9100, brief);
      break;
    }
    case 21:
    case 22: {
      NConnSpeakInfo speak;
      SpeakInfoFromHeader(header, &speak);
      std::snprintf(speak.content, sizeof speak.content, "%s", content.c_str());
      if (header.querytype == 22) DecodeSpeakAudio(speak.content, &speak);
      else DecodeSpeakAttachments(speak.content, true, &speak);
      packet.conn.PostSpeakEvent(header.querytype == 22 ? 9116 : 9117, speak);
      break;
    }
    default:
      LogMessage("ParseSvrCmd: channel speak of querytype %d dropped", header.querytype);
      break;
  }
}

void OnChatSpeakPush(const PacketContext& packet, int32_t) {
  NConnSpeakInfo speak;
  DecodeSpeakInfo(packet.data, packet.length, &speak);
  switch (speak.msgtype) {
    // Msgtype 1 is keyed by the item id. Msgtypes 10, 12 and 11 are keyed by the sender, and audio
    // and attachments are decoded from the content before posting.
    case 1: PostRecord(packet.conn, 9900, 0, speak.itemid, nullptr, speak); break;
    case 10: PostRecord(packet.conn, 9104, 0, speak.fromuserid, nullptr, speak); break;
    case 12:
      DecodeSpeakAudio(speak.content, &speak);
      PostRecord(packet.conn, 9105, 0, speak.fromuserid, nullptr, speak);
      break;
    case 11:
      DecodeSpeakAttachments(speak.content, true, &speak);
      PostRecord(packet.conn, 9115, 0, speak.fromuserid, nullptr, speak);
      break;
    default:
      LogMessage("ParseSvrCmd: speak of msgtype %d dropped", speak.msgtype);
      break;
  }
}

void OnSynchronizePush(const PacketContext& packet, int32_t) {
  std::string text = packet.Strings().Next(kMaxReplyText);
  LogMessage("ParseSvrCmd_Synchronize   msg=%s", text.c_str());
  // The text is parsed into key/value pairs and FindCmd names the kind. A notice without a kind is
  // dropped without a log line.
  CKeyValueList values(text.c_str());
  const char* kind = values.FindCmd();
  if (kind == nullptr) return;
  for (const SyncRow& row : kSyncRows) {
    if (std::strcmp(row.kind, kind) == 0) {
      row.handler(packet.conn, values);
      return;
    }
  }
  LogMessage("ParseSvrCmd_Synchronize: unknown kind dropped");
}

void OnBaseInfoPush(const PacketContext& packet, int32_t) {
  StringListReader strings = packet.Strings();
  // String 1 is the record's text and string 2 is the encoded base info, so they must be read in
  // this order.
  std::string text = strings.Next(1023);
  NConnUserBaseInfo base;
  DecodeUserBaseInfo(strings.Next(1023).c_str(), &base);
  PostRecord(packet.conn, 9110, 1, packet.param.target, text.c_str(), base);
}

void OnApplyPush(const PacketContext& packet, int32_t) {
  NConnApplyInfo apply;
  // The record's text is fields 3 to 6 of the apply info, joined by commas.
  DecodeApplyInfo(packet.Strings().Next(1023).c_str(), &apply);
  PostRecord(packet.conn, 9206, 0, packet.param.target, ApplyFields3To6(apply).c_str(), apply);
}

void OnSpeak176Push(const PacketContext& packet, int32_t) {
  NConnSpeakInfo speak;
  DecodeSpeakInfo(packet.data, packet.length, &speak);
  // Every speak of this push posts 9118, whatever its msgtype.
  PostRecord(packet.conn, 9118, 0, speak.fromuserid, nullptr, speak);
}

}  // namespace talvo
