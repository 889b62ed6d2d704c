// talvo/requests: what the operations share to send a request and read its
// answer: command rows, uploads before a command, speak content and its
// resource transfers, the web API, web list pages, JSON posts, the account
// pages' settings. Uses core/, files/, records/ and session/.
//
// The command-queue entry point of the operation exports: an export is a row
// (its name, command group, command, answer event) and its arguments (target,
// additional byte, the strings in order, the stub text); QueueCommandRow
// finds the session, logs the row and queues it. Each family of operations
// keeps its rows in one table (ops_*.cpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "net_layer/talvo/talvo.h"

namespace talvo {

class CUdpSvrConn;

struct CommandRow {
  const char* export_name;  // also the caller text of the log
  uint8_t group;
  uint8_t cmd;
  int32_t target_event;     // posted with result 98 when dropped unanswered; 0 none
};

// One string of a command: a null text is sent empty.
struct RowText {
  RowText(const char* t) : text(t != nullptr ? t : "") {}
  RowText(std::string t) : text(std::move(t)) {}
  std::string text;
};

// Decimal text of a number.
std::string Dec(int64_t value);
// The texts joined by separator.
std::string JoinedTexts(std::initializer_list<RowText> parts, char separator);
// A new multi-download key "prefix@{GUID}" (the stub of a paged list).
std::string ListKey(const char* prefix = "");

// A peer-message header in front of the strings: made by the session for
// the receiver with the query type; peer_os holds the 32-bit extra field.
struct RowHeader {
  uint16_t querytype;
  int64_t receiver;
  uint32_t peer_os = 0;
};

// Queues the row's command with the strings as its string list (no strings:
// no data). False without a session, on a session that is ending, or when
// the strings do not fit one command (nothing is cut).
bool QueueCommandRow(NConnHandle conn, const CommandRow& row, int64_t target, uint8_t additional,
                     std::initializer_list<RowText> strings, const std::string& stubinfo = "",
                     const RowHeader* header = nullptr);
// The same on a session already found (upload finish handlers).
bool QueueCommandRowOn(CUdpSvrConn& conn, const CommandRow& row, int64_t target,
                       uint8_t additional, std::initializer_list<RowText> strings,
                       const std::string& stubinfo = "", const RowHeader* header = nullptr);

// The session of a handle (null when unknown).
std::shared_ptr<CUdpSvrConn> FindSession(NConnHandle conn);
// The session of a user (null when none).
std::shared_ptr<CUdpSvrConn> FindSessionOfUser(int64_t userid);

}  // namespace talvo
