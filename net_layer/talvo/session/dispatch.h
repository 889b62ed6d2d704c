// Where a session's replies and pushes go once the session loop has matched
// them: one table of rows per command group (replies) and one for pushes,
// walked by one generic dispatcher. A row names how the packet is read, the
// event, where its result, target and message come from, and the record
// decoder; rows whose handling is more than that name a handler instead.
//
// To handle a command, add its row to the group's table in dispatch.cpp
// (or, for a family of rows, a table of its own listed in kReplyTables /
// kPushTables). The session never changes for a new command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net_layer/talvo/core/udp_codec.h"
#include "net_layer/talvo/records/reply_reader.h"

namespace talvo {

class CUdpSvrConn;
struct TaskPack;

// One matched reply or one in-order push, as a row sees it.
struct PacketContext {
  CUdpSvrConn& conn;
  const UdpPacketHeader& header;
  const UdpPacketParam& param;
  const uint8_t* data;  // the bytes after offset 32 (padding and trailer included)
  uint32_t length;
  const char* stub;     // the task's stubinfo (replies); "" for pushes
  int64_t request_target = 0;  // the task's target (replies)

  StringListReader Strings() const { return StringListReader(data, length); }
};

// Records of one event, laid end to end.
struct EventRecords {
  std::vector<uint8_t> bytes;
  int32_t count = 0;

  template <typename Rec>
  Rec* Add() {
    size_t at = bytes.size();
    bytes.resize(at + sizeof(Rec), 0);
    ++count;
    return reinterpret_cast<Rec*>(bytes.data() + at);
  }
};

enum class ResultFrom : uint8_t { kPacket, kOne, kZero };
enum class TargetFrom : uint8_t { kPacket, kZero, kStubNumber };
// kString1: the first text of the string list, at most message_cap characters.
enum class MessageFrom : uint8_t { kStub, kNone, kString1 };

// Fills the event's records from the packet (null: no data).
using RecordDecoder = void (*)(const PacketContext& packet, EventRecords& records);
// Does the whole handling of a row.
using PacketHandler = void (*)(const PacketContext& packet, int32_t event);

struct DispatchRow {
  uint8_t cmd;
  int32_t event;  // 0: the command only ends its task
  ResultFrom result;
  TargetFrom target;
  MessageFrom message;
  uint16_t message_cap;
  RecordDecoder decoder;
  PacketHandler handler;  // set: the handler replaces the steps above
};

// A plain row: result and target of the packet, the stub as message.
constexpr DispatchRow PlainRow(uint8_t cmd, int32_t event) {
  return {cmd, event, ResultFrom::kPacket, TargetFrom::kPacket, MessageFrom::kStub, 0, nullptr,
          nullptr};
}
constexpr DispatchRow HandlerRow(uint8_t cmd, int32_t event, PacketHandler handler) {
  return {cmd, event, ResultFrom::kPacket, TargetFrom::kPacket, MessageFrom::kStub, 0, nullptr,
          handler};
}

// The one generic step: reads the row and posts its event.
void DispatchByRow(const DispatchRow& row, const PacketContext& packet);

// The session loop's entry points. A reply of group 0 or 1 that matched the
// head task (its stubinfo comes along); an in-order push of group 0.
void ParseQueryResult(const PacketContext& packet);
void ParseClientQueryResultAndPost_Edu(const PacketContext& packet);
void ParseSvrCmd(const PacketContext& packet);

// The row of a command, or null (tests and the tables' own checks).
const DispatchRow* FindReplyRow(uint8_t group, uint8_t cmd);
const DispatchRow* FindPushRow(uint8_t cmd);

// The name of a peer message's query type for event 5999 ("" for none).
const char* TransmitQueryTypeName(uint16_t querytype, uint8_t subtype);

}  // namespace talvo
