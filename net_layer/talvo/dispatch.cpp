// The reply and push tables of the session and their one dispatcher.
#include "net_layer/talvo/dispatch.h"

#include <cinttypes>
#include <cstring>
#include <span>

#include "net_layer/talvo/debug_log.h"
#include "net_layer/talvo/records.h"
#include "net_layer/talvo/udp_conn.h"

namespace talvo {

namespace {

// Cap handed to StringListReader::Next for the relayed peer message and for the text rows of
// replies 22, 130 and 139.
constexpr uint16_t kMaxText = 1366;

// A text row: the first string as the message.
constexpr DispatchRow TextRow(uint8_t cmd, int32_t event, ResultFrom result, uint16_t cap) {
  // The message is the packet's first string cut to cap, and the target is 0; with no handler or
  // decoder, DispatchByRow posts this row directly.
  return {cmd, event, result, TargetFrom::kZero, MessageFrom::kString1, cap, nullptr, nullptr};
}
// A plain row with target 0.
constexpr DispatchRow PlainTarget0Row(uint8_t cmd, int32_t event) {
  // Posts the packet's result with the stub as message and target forced to 0; replies 131, 132
  // and 134 use it.
  return {cmd, event, ResultFrom::kPacket, TargetFrom::kZero, MessageFrom::kStub, 0, nullptr,
          nullptr};
}

// ---- Peer messages ----

// Command 158: the server's answer to a peer message. Only e-board messages
// (stub "303") raise an event, chosen by the sub-type echoed in additional.
void OnTransmitAnswer(const PacketContext& packet, int32_t) {
  // Any stub other than "303" returns without posting anything.
  if (std::strcmp(packet.stub, "303") != 0) return;
  // Indexed by the sub-type, with entry 0 never read because kind 0 is rejected below; additional
  // 2 posts 5002 and additional 3 posts 5001.
  static const int32_t kEvents[] = {0, 5000, 5002, 5001, 5003, 5004, 5005, 5006};
  uint8_t kind = packet.param.additional;
  // Keeps the index inside the eight-entry table, so sub-types 0 and above 7 are dropped silently.
  if (kind < 1 || kind > 7) return;
  packet.conn.PostEvent(kEvents[kind], packet.param.result, packet.param.target, packet.stub);
}

// Push 159: a peer message relayed by the server. The push's target names
// the sender; the sender field inside the message is the sending client's
// own claim and is replaced by it.
void OnTransmitPush(const PacketContext& packet, int32_t) {
  TransmitHeader header;
  // A packet too short for the fixed header is logged and dropped before any header field is used.
  if (!TransmitHeaderToHostOrder(packet.data, packet.length, &header)) {
    LogMessage("ParseSvrCmd_TRANSMIT short packet datalen=%u", packet.length);
    return;
  }
  // The push's target wins: a header claiming sender 42 on a push with target 7 is logged and
  // posted as sender 7.
  int64_t sender = packet.param.target;
  if (header.sender != sender) {
    LogMessage("ParseSvrCmd_TRANSMIT sender in message=%" PRId64 " replaced by %" PRId64,
               header.sender, sender);
    header.sender = sender;
  }
  StringListReader strings(packet.data + kTransmitHeaderSize,
                           packet.length - uint32_t(kTransmitHeaderSize));
  std::string message = strings.Next(kMaxText);
  LogMessage("ParseSvrCmd_TRANSMIT, param.target=%" PRId64 " fromuser:%" PRId64
             "  fromusername=%s  querytype:%d   msg:%s  sendto_os=%d",
             packet.param.target, header.sender, header.sendername, header.querytype,
             message.c_str(), int(header.peer_os));
  // Zero-initialised so that any field SpeakInfoFromHeader does not set, and the content of a
  // shake, are posted as zeros.
  NConnSpeakInfo speak{};
  // Only query types 200 (text) and 302 (shake) raise events; every other type is only logged
  // above.
  switch (header.querytype) {
    case 200:
      SpeakInfoFromHeader(header, &speak);
      // The precision keeps at most 1023 characters, and snprintf also stops at the buffer size
      // and terminates the text.
      std::snprintf(speak.content, sizeof speak.content, "%.1023s", message.c_str());
      packet.conn.PostEvent(NConnEvent_OnSpeakPeerText, 0, speak.fromuserid, nullptr, &speak, 1,
                            int32_t(sizeof speak));
      break;
    case 302:
      SpeakInfoFromHeader(header, &speak);
      packet.conn.PostEvent(NConnEvent_OnShakeWindow, 0, speak.fromuserid, nullptr, &speak, 1,
                            int32_t(sizeof speak));
      break;
    default:
      break;
  }
}

// ---- Tables ----

const DispatchRow kGroup0Replies[] = {
    TextRow(22, 100, ResultFrom::kOne, kMaxText),
    PlainRow(28, 306),
    PlainRow(29, 308),
    PlainRow(32, 1002),
    PlainRow(60, 1100),
    TextRow(68, 1107, ResultFrom::kPacket, 1023),
    PlainRow(73, 1202),
    PlainRow(74, 1203),
    PlainRow(75, 1204),
    PlainRow(76, 1205),
    PlainRow(77, 1206),
    PlainRow(78, 1207),
    PlainRow(82, 1306),
    PlainRow(102, 2110),
    PlainRow(103, 2111),
    PlainRow(114, 2001),
    PlainRow(115, 2002),
    PlainRow(118, 2003),
    PlainRow(119, 2004),
    PlainRow(120, 1209),
    PlainRow(126, 2016),
    TextRow(130, 113, ResultFrom::kOne, kMaxText),
    PlainTarget0Row(131, 1313),
    PlainTarget0Row(132, 1314),
    PlainRow(133, 1315),
    PlainTarget0Row(134, 1316),
    PlainRow(135, 2019),
    TextRow(136, 2020, ResultFrom::kPacket, 799),
    PlainRow(138, 2022),
    TextRow(139, 2036, ResultFrom::kOne, kMaxText),
    HandlerRow(158, 0, OnTransmitAnswer),
    PlainRow(180, 3900),
    {182, 3901, ResultFrom::kPacket, TargetFrom::kPacket, MessageFrom::kNone, 0, nullptr, nullptr},
};

// Group 1 holds plain rows only; a command missing here is logged by
// ParseClientQueryResultAndPost_Edu.
const DispatchRow kGroup1Replies[] = {
    PlainRow(33, 2306),  PlainRow(45, 2105), PlainRow(46, 2107), PlainRow(47, 2108),
    PlainRow(48, 2115),  PlainRow(50, 2200), PlainRow(54, 2203), PlainRow(55, 2204),
    PlainRow(57, 2206),  PlainRow(61, 2504), PlainRow(62, 2505), PlainRow(63, 2506),
    PlainRow(64, 2507),  PlainRow(65, 2508), PlainRow(66, 2509), PlainRow(68, 2512),
};

// Push 178 posts result 0 with the packet's target; push 179 posts the packet's result with target
// 0 and the first string, capped at 1023, as message.
const DispatchRow kPushes[] = {
    HandlerRow(CMD_SC_TRANSMIT, 0, OnTransmitPush),
    {178, NConnEvent_OnFriendDeleted, ResultFrom::kZero, TargetFrom::kPacket, MessageFrom::kNone,
     0, nullptr, nullptr},
    {179, NConnEvent_OnServerNotice, ResultFrom::kPacket, TargetFrom::kZero, MessageFrom::kString1,
     1023, nullptr, nullptr},
};

// Linear scan returning the first row with the command, so a later duplicate is never reached;
// nullptr when none matches.
const DispatchRow* FindRow(std::span<const DispatchRow> rows, uint8_t cmd) {
  for (const DispatchRow& row : rows)
    if (row.cmd == cmd) return &row;
  return nullptr;
}

}  // namespace

// A handler row gets the whole packet plus the row's event and nothing else happens here;
// OnTransmitAnswer is given event 0 and picks its own.
void DispatchByRow(const DispatchRow& row, const PacketContext& packet) {
  if (row.handler != nullptr) {
    row.handler(packet, row.event);
    return;
  }
  // A row with neither handler nor event posts nothing.
  if (row.event == 0) return;
  // Row 22 uses kOne, so it posts result 1 even when the packet's result is 0; kZero posts 0.
  int32_t result = row.result == ResultFrom::kPacket ? packet.param.result
                   : row.result == ResultFrom::kOne  ? 1
                                                     : 0;
  // kStubNumber parses the stub text as a number; any choice other than kPacket or kStubNumber
  // yields 0.
  int64_t target = row.target == TargetFrom::kPacket   ? packet.param.target
                   : row.target == TargetFrom::kStubNumber ? TextToInt64(packet.stub)
                                                           : 0;
  // Declared outside the branch so that message, which points into it, stays valid until PostEvent
  // returns.
  std::string text;
  const char* message = nullptr;
  if (row.message == MessageFrom::kStub) {
    message = packet.stub;
  } else if (row.message == MessageFrom::kString1) {
    text = packet.Strings().Next(row.message_cap);
    message = text.c_str();
  }
  // Filled only by a decoder; with no decoder or no bytes, a null data pointer and size 0 are
  // posted.
  EventRecords records;
  if (row.decoder != nullptr) row.decoder(packet, records);
  packet.conn.PostEvent(row.event, result, target, message,
                        records.bytes.empty() ? nullptr : records.bytes.data(), records.count,
                        int32_t(records.bytes.size()));
}

const DispatchRow* FindReplyRow(uint8_t group, uint8_t cmd) {
  if (group == 0) return FindRow(kGroup0Replies, cmd);
  if (group == 1) return FindRow(kGroup1Replies, cmd);
  return nullptr;
}

const DispatchRow* FindPushRow(uint8_t cmd) { return FindRow(kPushes, cmd); }

// Group 0 commands without a row are ignored without a log line.
void ParseQueryResult(const PacketContext& packet) {
  const DispatchRow* row = FindReplyRow(0, packet.param.cmd);
  if (row != nullptr) DispatchByRow(*row, packet);
}

// Unlike group 0, an unknown group 1 command is logged before returning.
void ParseClientQueryResultAndPost_Edu(const PacketContext& packet) {
  const DispatchRow* row = FindReplyRow(1, packet.param.cmd);
  if (row == nullptr) {
    LogMessage("ParseClientQueryResultAndPost_Edu: unknown cmd:%d", packet.param.cmd);
    return;
  }
  DispatchByRow(*row, packet);
}

// Pushes whose command has no row are dropped silently.
void ParseSvrCmd(const PacketContext& packet) {
  const DispatchRow* row = FindPushRow(packet.param.cmd);
  if (row != nullptr) DispatchByRow(*row, packet);
}

// 302 gives "SHAKE_WINDOW", 303 with sub-type 4 gives "EBOARD_GROUPINVENTION", and 305 through 308
// share "TRANSFILE_QUERY"; anything else gives an empty string.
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
  // Sub-types outside 1 to 7 give an empty string instead of reading past the table.
  if (querytype == 303) return subtype >= 1 && subtype <= 7 ? kEboard[subtype] : "";
  if (querytype >= 305 && querytype <= 308) return "TRANSFILE_QUERY";
  return "";
}

}  // namespace talvo
