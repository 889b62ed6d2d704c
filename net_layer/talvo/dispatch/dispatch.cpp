// The reply and push tables of the session and their one dispatcher.
#include "net_layer/talvo/session/dispatch.h"

#include <cinttypes>
#include <cstring>
#include <span>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/dispatch/dispatch_rows.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

// The text cap is shared with the reply handlers through kMaxReplyText; the text rows of replies
// 22, 130 and 139 use it.
constexpr uint16_t kMaxText = kMaxReplyText;

// A text row: the first string as the message.
constexpr DispatchRow TextRow(uint8_t cmd, int32_t event, ResultFrom result, uint16_t cap) {
  // The message is the packet's first string cut to cap, and the target is 0; with no handler or
  // decoder, the row is posted as is.
  return {cmd, event, result, TargetFrom::kZero, MessageFrom::kString1, cap, nullptr, nullptr};
}
// A plain row with target 0.
constexpr DispatchRow PlainTarget0Row(uint8_t cmd, int32_t event) {
  // Posts the packet's result and its stub as message with target 0; replies 131, 132 and 134 use
  // it.
  return {cmd, event, ResultFrom::kPacket, TargetFrom::kZero, MessageFrom::kStub, 0, nullptr,
          nullptr};
}

// ---- Tables ----

// Group 0: every command with a row; any other reply only ends its task.
const DispatchRow kGroup0Replies[] = {
    HandlerRow(15, 102, OnPagedList),
    HandlerRow(17, 0, OnOfflineItem),
    HandlerRow(20, 101, OnPagedList),
    HandlerRow(21, 0, OnUserInfo),
    TextRow(22, 100, ResultFrom::kOne, kMaxText),
    HandlerRow(24, 104, OnPagedList),
    HandlerRow(26, 9000, OnAccountFigures),
    HandlerRow(27, 103, OnPagedList),
    PlainRow(28, 306),
    PlainRow(29, 308),
    HandlerRow(30, 1000, OnChannelInfo),
    HandlerRow(31, 1001, OnChannelInfo),
    PlainRow(32, 1002),
    HandlerRow(33, 0, OnChannelSpeakResult),
    PlainRow(60, 1100),
    HandlerRow(61, 304, OnOfflineMail),
    HandlerRow(62, 1101, OnOneMail),
    HandlerRow(66, 0, OnChatSpeakResult),
    TextRow(68, 1107, ResultFrom::kPacket, 1023),
    HandlerRow(70, 1201, OnFriendRecord),
    HandlerRow(71, 1208, OnFriendRecord),
    PlainRow(73, 1202),
    PlainRow(74, 1203),
    PlainRow(75, 1204),
    PlainRow(76, 1205),
    PlainRow(77, 1206),
    PlainRow(78, 1207),
    HandlerRow(80, 0, OnProfile),
    HandlerRow(81, 1305, OnOwnFace),
    PlainRow(82, 1306),
    HandlerRow(84, 0, OnKindByTarget),
    PlainRow(102, 2110),
    PlainRow(103, 2111),
    HandlerRow(113, 305, OnPagedList),
    PlainRow(114, 2001),
    PlainRow(115, 2002),
    HandlerRow(116, NConnEvent_OnGet_MySchoolChannel, OnPagedList),
    HandlerRow(117, 107, OnPagedList),
    PlainRow(118, 2003),
    PlainRow(119, 2004),
    PlainRow(120, 1209),
    HandlerRow(122, 2011, OnSeatWork),
    HandlerRow(123, 2012, OnSortedQuestions),
    HandlerRow(124, 2014, OnSeatWork),
    HandlerRow(125, 2015, OnSeatWork),
    PlainRow(126, 2016),
    HandlerRow(127, 2017, OnTestQuestions),
    HandlerRow(129, 1210, OnFlag),
    TextRow(130, 113, ResultFrom::kOne, kMaxText),
    PlainTarget0Row(131, 1313),
    PlainTarget0Row(132, 1314),
    PlainRow(133, 1315),
    PlainTarget0Row(134, 1316),
    PlainRow(135, 2019),
    TextRow(136, 2020, ResultFrom::kPacket, 799),
    HandlerRow(137, 2021, OnNumberPairs),
    PlainRow(138, 2022),
    TextRow(139, 2036, ResultFrom::kOne, kMaxText),
    HandlerRow(158, 0, OnTransmitAnswer),
    PlainRow(180, 3900),
    {182, 3901, ResultFrom::kPacket, TargetFrom::kPacket, MessageFrom::kNone, 0, nullptr, nullptr},
};

// Group 1: a reply without a row is logged.
const DispatchRow kGroup1Replies[] = {
    HandlerRow(21, 2600, OnQuestionAnswer),
    HandlerRow(23, 2301, OnCourseBrief),
    HandlerRow(25, 2303, OnCourseBriefFigures),
    HandlerRow(26, 2601, OnQuestion),
    HandlerRow(31, 2304, OnCourseBriefList),
    HandlerRow(32, 2305, OnCourseInfo),
    PlainRow(33, 2306),
    HandlerRow(40, 0, OnRecordCourseSet),
    HandlerRow(41, 2102, OnRecordCourse),
    HandlerRow(43, 2104, OnBuyRecordCourse),
    PlainRow(45, 2105),
    PlainRow(46, 2107),
    PlainRow(47, 2108),
    PlainRow(48, 2115),
    PlainRow(50, 2200),
    HandlerRow(51, 2202, OnUploadedResEcho),
    HandlerRow(52, 2201, OnGoodCourse),
    HandlerRow(53, 2000, OnSchoolText),
    PlainRow(54, 2203),
    PlainRow(55, 2204),
    HandlerRow(56, 2205, OnGoodCourseSimplify),
    PlainRow(57, 2206),
    HandlerRow(60, 4102, OnUserResEcho),
    PlainRow(61, 2504),
    PlainRow(62, 2505),
    PlainRow(63, 2506),
    PlainRow(64, 2507),
    PlainRow(65, 2508),
    PlainRow(66, 2509),
    HandlerRow(67, 0, OnPlainByAdditional),
    PlainRow(68, 2512),
};

// Pushes of group 0; any other is logged and dropped.
const DispatchRow kPushes[] = {
    HandlerRow(CMD_SC_TRANSMIT, 0, OnTransmitPush),
    HandlerRow(161, 0, OnAccountPush),
    HandlerRow(162, 0, OnApplyResultPush),
    HandlerRow(167, 0, OnSpeakPush),
    HandlerRow(168, 0, OnChannelSpeakPush),
    HandlerRow(170, 0, OnChatSpeakPush),
    HandlerRow(171, 0, OnChatSpeakPush),
    HandlerRow(173, 0, OnSynchronizePush),
    HandlerRow(174, 9110, OnBaseInfoPush),
    HandlerRow(175, 9206, OnApplyPush),
    HandlerRow(176, 9118, OnSpeak176Push),
    HandlerRow(177, 9206, OnApplyPush),
    {178, NConnEvent_OnFriendDeleted, ResultFrom::kZero, TargetFrom::kPacket, MessageFrom::kNone,
     0, nullptr, nullptr},
    {179, NConnEvent_OnServerNotice, ResultFrom::kPacket, TargetFrom::kZero, MessageFrom::kString1,
     1023, nullptr, nullptr},
};

// The first row with a matching command wins, so a later duplicate in the same table is never
// reached; nullptr on no match, after scanning every row.
const DispatchRow* FindRow(std::span<const DispatchRow> rows, uint8_t cmd) {
  for (const DispatchRow& row : rows)
    if (row.cmd == cmd) return &row;
  return nullptr;
}

}  // namespace

// A row naming a handler hands everything to it, passing the row's event so one handler can serve
// several commands: OnPagedList is given 102 for command 15 and 101 for command 20, while handlers
// listed with event 0 choose their own.
void DispatchByRow(const DispatchRow& row, const PacketContext& packet) {
  if (row.handler != nullptr) {
    row.handler(packet, row.event);
    return;
  }
  // Without a handler, event 0 means the row posts nothing.
  if (row.event == 0) return;
  // kPacket copies the reply's result, kOne forces 1 (replies 22, 130, 139) and kZero forces 0
  // (push 178).
  int32_t result = row.result == ResultFrom::kPacket ? packet.param.result
                   : row.result == ResultFrom::kOne  ? 1
                                                     : 0;
  // kPacket copies the packet's target (reply 182, push 178), and kStubNumber turns the stub text
  // into a number; every other choice gives 0.
  int64_t target = row.target == TargetFrom::kPacket   ? packet.param.target
                   : row.target == TargetFrom::kStubNumber ? TextToInt64(packet.stub)
                                                           : 0;
  // Owns the string that was read, so the message pointer taken from it stays valid through
  // PostEvent.
  std::string text;
  const char* message = nullptr;
  // kStub passes the stub pointer itself, kString1 copies the first string up to message_cap, and
  // kNone leaves message null.
  if (row.message == MessageFrom::kStub) {
    message = packet.stub;
  } else if (row.message == MessageFrom::kString1) {
    text = packet.Strings().Next(row.message_cap);
    message = text.c_str();
  }
  // Records come only from a decoder; without one, a null buffer is posted with size 0 and
  // whatever count the empty records hold.
  EventRecords records;
  if (row.decoder != nullptr) row.decoder(packet, records);
  packet.conn.PostEvent(row.event, result, target, message,
                        records.bytes.empty() ? nullptr : records.bytes.data(), records.count,
                        int32_t(records.bytes.size()));
}

// Group 0 and group 1 replies are looked up in separate tables; any other group gets nullptr.
const DispatchRow* FindReplyRow(uint8_t group, uint8_t cmd) {
  if (group == 0) return FindRow(kGroup0Replies, cmd);
  if (group == 1) return FindRow(kGroup1Replies, cmd);
  return nullptr;
}

// Pushes have a single table, with no group.
const DispatchRow* FindPushRow(uint8_t cmd) { return FindRow(kPushes, cmd); }

// Group 0 reply: a command with no row is ignored here without logging.
void ParseQueryResult(const PacketContext& packet) {
  const DispatchRow* row = FindReplyRow(0, packet.param.cmd);
  if (row != nullptr) DispatchByRow(*row, packet);
}

// Group 1 reply: a command with no row is logged and dropped.
void ParseClientQueryResultAndPost_Edu(const PacketContext& packet) {
  const DispatchRow* row = FindReplyRow(1, packet.param.cmd);
  if (row == nullptr) {
    LogMessage("ParseClientQueryResultAndPost_Edu: unknown cmd:%d", packet.param.cmd);
    return;
  }
  DispatchByRow(*row, packet);
}

// Push: a command with no row is logged and dropped, unlike group 0 replies, which are ignored
// quietly.
void ParseSvrCmd(const PacketContext& packet) {
  const DispatchRow* row = FindPushRow(packet.param.cmd);
  if (row == nullptr) {
    LogMessage("ParseSvrCmd: push cmd:%d dropped", packet.param.cmd);
    return;
  }
  DispatchByRow(*row, packet);
}

// 302 gives "SHAKE_WINDOW", 303 with sub-type 1 gives "EBOARD_INVENTION", and 305 to 308 give
// "TRANSFILE_QUERY".
const char* TransmitQueryTypeName(uint16_t querytype, uint8_t subtype) {
  static const char* const kEboard[] = {"",
                                        "EBOARD_INVENTION",
                                        "EBOARD_REPLY",
                                        "EBOARD_PASSWORD",
                                        "EBOARD_GROUPINVENTION",
                                        "EBOARD_GROUPREPLY",
                                        "EBOARD_INVENTION_CANCEL",
                                        "EBOARD_GROUPINVENTION_CANCEL"};
  if (querytype == 302) return "SHAKE_WINDOW";
  // The range check keeps the index inside the eight-entry table, so entry 0 is never returned
  // through it.
  if (querytype == 303) return subtype >= 1 && subtype <= 7 ? kEboard[subtype] : "";
  if (querytype >= 305 && querytype <= 308) return "TRANSFILE_QUERY";
  // Unlisted query types, such as 200, give an empty string rather than null.
  return "";
}

}  // namespace talvo
