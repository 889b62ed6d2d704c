// The command-queue entry point of the operation exports: an export is a row
// (its name, command group, command, answer event) and its arguments (target,
// additional byte, the strings in order, the stub text); QueueCommandRow
// finds the session, logs the row and queues it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "net_layer/talvo/talvo.h"

namespace talvo {

struct CommandRow {
  const char* export_name;  // also the caller text of the log
  uint8_t group;
  uint8_t cmd;
  int32_t target_event;     // posted with result 98 when dropped unanswered; 0 none
};

// Queues the row's command with the strings as its string list (no strings:
// no data). False without a session, on a session that is ending, or when
// the strings do not fit one command.
bool QueueCommandRow(NConnHandle conn, const CommandRow& row, int64_t target, uint8_t additional,
                     std::initializer_list<const char*> strings, const char* stubinfo = "");

}  // namespace talvo
