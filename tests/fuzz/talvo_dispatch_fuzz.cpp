// The reply and push tables of a session: replies of both command groups and
// pushes, each with the task's stub and target, in any order, so that paged
// lists, offline chains and mail meet pages that lie, repeat or never end.
// Each record of the input: one byte (its kind), two bytes of length, the
// bytes. A packet record: cmd, result, additional, the target (8 bytes,
// little-endian), then the data. The session is not started: follow-up
// commands only queue, events reach no host.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "fuzz/talvo_tables.h"
#include "net_layer/talvo/dispatch/dispatch_rows.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace {

void Dispatch(talvo::CUdpSvrConn& conn, uint8_t kind, std::string_view bytes,
              const std::string& stub, int64_t request_target) {
  if (bytes.size() < 11) return;
  talvo::UdpPacketHeader header{};
  talvo::UdpPacketParam param{};
  header.userid = conn.GetUserId();
  param.commandgroup = kind == 1 ? 1 : 0;
  param.cmd = uint8_t(bytes[0]);
  param.result = uint8_t(bytes[1]);
  param.additional = uint8_t(bytes[2]);
  std::memcpy(&param.target, bytes.data() + 3, 8);
  const fuzz::TalvoTable table = kind == 0   ? fuzz::TalvoTable::kReplies
                                 : kind == 1 ? fuzz::TalvoTable::kEduReplies
                                             : fuzz::TalvoTable::kPushes;
  fuzz::HandToTable(conn, table, header, param, bytes.substr(11), stub, request_target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::IdleSession session;
  talvo::CUdpSvrConn* const conn = session.conn.get();
  fuzz::Input in(data, size);
  std::string stub = "k1,k2,k3,k4@{GUID}";
  int64_t request_target = 0;
  while (!in.empty()) {
    const uint8_t kind = in.Byte() % 5;
    const size_t length = size_t(in.Byte()) << 8 | in.Byte();
    const std::string_view bytes = in.Take(length);
    if (kind <= 2) {
      Dispatch(*conn, kind, bytes, stub, request_target);
    } else if (kind == 3) {
      stub = fuzz::StubOf(bytes);
    } else {
      request_target = 0;
      std::memcpy(&request_target, bytes.data(), std::min<size_t>(bytes.size(), 8));
    }
    talvo::DownloadCaches& caches = conn->Caches();
    FUZZ_CHECK(conn->MailArray().count() <= talvo::kMaxRecordArrayCount);
    FUZZ_CHECK(caches.pages.size() <= caches.user_base.KeyCount() + caches.speak_info.KeyCount() +
                                          caches.friends.KeyCount() +
                                          caches.school_channel.KeyCount());
    for (auto& [key, pages] : caches.pages) FUZZ_CHECK(pages < talvo::kMaxListPages);
  }
  return 0;
}
