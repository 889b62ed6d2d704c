// What the talvo fuzz targets share: a session that is never started, a
// reply or push handed to one of its dispatch tables the way the receive
// path hands it, and a task's stub read from the input.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace fuzz {

// A session of its own manager in a private home; never started, so
// nothing is sent and events reach no host.
struct IdleSession {
  const bool private_home = (UsePrivateHome(), true);  // before the manager
  talvo::CUdpSvrConnManager manager{std::vector<std::string>{}, std::string()};
  std::unique_ptr<talvo::CUdpSvrConn> conn = std::make_unique<talvo::CUdpSvrConn>(&manager);
};

enum class TalvoTable { kReplies, kEduReplies, kPushes };

// Hands data (a copy of its own, with a NUL after it) to the table.
inline void HandToTable(talvo::CUdpSvrConn& conn, TalvoTable table,
                        const talvo::UdpPacketHeader& header, const talvo::UdpPacketParam& param,
                        std::string_view data, const std::string& stub,
                        int64_t request_target = 0) {
  std::unique_ptr<uint8_t[]> copy(new uint8_t[data.size() + 1]);
  std::memcpy(copy.get(), data.data(), data.size());
  copy[data.size()] = 0;
  const talvo::PacketContext packet{
      conn, header, param, copy.get(), uint32_t(data.size()), stub.c_str(), request_target};
  switch (table) {
    case TalvoTable::kReplies:
      talvo::ParseQueryResult(packet);
      break;
    case TalvoTable::kEduReplies:
      talvo::ParseClientQueryResultAndPost_Edu(packet);
      break;
    case TalvoTable::kPushes:
      talvo::ParseSvrCmd(packet);
      break;
  }
}

// A task's stub: at most 1023 bytes, up to the first NUL.
inline std::string StubOf(std::string_view bytes) {
  bytes = bytes.substr(0, 1023);
  return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace fuzz
