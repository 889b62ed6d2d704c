// What reaches a session from the gate: a run of decoded datagrams (replies,
// numbered pushes in any order, unnumbered pushes), replies handed straight
// to the dispatch tables with a task's stub, and web replies by convention.
// Each record of the input: one byte (its kind), two bytes of length, the
// bytes. The session is not started: nothing is sent, events reach no host.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/talvo_tables.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace {

void Dispatch(talvo::CUdpSvrConn& conn, uint8_t kind, std::string_view bytes,
              const std::string& stub) {
  if (bytes.size() < 32) return;
  talvo::UdpPacketHeader header;
  talvo::UdpPacketParam param;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::memcpy(&param, bytes.data() + 16, sizeof param);
  const fuzz::TalvoTable table = kind == 1   ? fuzz::TalvoTable::kReplies
                                 : kind == 2 ? fuzz::TalvoTable::kEduReplies
                                             : fuzz::TalvoTable::kPushes;
  fuzz::HandToTable(conn, table, header, param, bytes.substr(32), stub);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IdleSession session;
  talvo::CUdpSvrConn* const conn = session.conn.get();
  fuzz::Input in(data, size);
  std::string stub = "303";
  while (!in.empty()) {
    const uint8_t kind = in.Byte();
    const size_t length = size_t(in.Byte()) << 8 | in.Byte();
    const std::string_view bytes = in.Take(length);
    switch (kind % 6) {
      case 0: {
        if (bytes.size() < 32) break;
        std::unique_ptr<uint8_t[]> packet(new uint8_t[bytes.size()]);
        std::memcpy(packet.get(), bytes.data(), bytes.size());
        conn->DoRemotePacket(packet.get(), int(bytes.size()));
        FUZZ_CHECK(conn->StoredPushCount() <= talvo::kMaxStoredPushes + 1);
        break;
      }
      case 1:
      case 2:
      case 3:
        Dispatch(*conn, kind % 6, bytes, stub);
        break;
      case 4:
        stub = fuzz::StubOf(bytes);
        break;
      default: {
        const std::string text(bytes);
        const auto convention = static_cast<talvo::WebReplyConvention>(kind / 6 % 4);
        talvo::WebReply reply = talvo::ReadWebReply(true, text.c_str(), convention);
        FUZZ_CHECK(!reply.ok() || reply.root.isObject());
        std::string msg;
        talvo::ParseCommonJsonResponse(text, msg);
        break;
      }
    }
  }
  return 0;
}
