// The follow-up of a multi-packet exchange (the next page of a paged list,
// the next offline item, the next mail) when the session is ending and
// refuses it: the list stays unfinished, nothing reaches the host and what
// came is dropped. The replies are handed to the reply table of a session
// that is never started, the way its loop hands them; their bytes are built
// from the packet layout by the test gate's helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "talvo/test_home.h"
#include "talvo/udp_gate_server.h"

namespace talvo_test {
namespace {

std::vector<int32_t>& Posted() {
  static std::vector<int32_t> events;
  return events;
}

int32_t RecordEvent(int32_t, int64_t, int32_t event, int32_t, int64_t, const char*, const void*,
                    int32_t, int32_t) {
  Posted().push_back(event);
  return 0;
}

std::string OfflineItem(const std::string& content) {
  PeerHeader h;
  h.sender = 2002;
  h.target = 1001;
  h.querytype = 10;
  h.sendtime = 1700000000;
  h.name = "bob";
  return EncodePeerHeader(h) + StringList({content});
}

// One reply that asks for a follow-up: a page with more to come, or an item
// that names the next one.
struct FollowUpCase {
  const char* name;
  uint8_t cmd;
  const char* stub;
  int64_t target;
  uint8_t additional;
  std::string payload;
  int32_t event;  // the list's event, once it is complete
};

std::vector<FollowUpCase> Cases() {
  const std::string users = StringList({"12", "2", "1,2,u&2,2,u"});
  return {
      {"users, next page without data", 15, "p1@{a}", 0, 1, users, 102},
      {"friends, next page with an empty list", 20, "p1@{b}", 0, 1, users, 101},
      {"users, next page with three fields", 113, "a,b,c,d@{c}", 0, 1, users, 305},
      {"friends, next page with four fields", 117, "a,b,c,d@{d}", 0, 1, users, 107},
      {"school channels", 116, "s@{e}", 0, 1, StringList({"3", "1", "North", "1,77,x"}), 106},
      {"speaks", 27, "p@{f}", 0, 1, users, 103},
      {"offline queries", 17, "@{g}", 11, 1, OfflineItem("first"), 300},
      {"offline channel speaks", 17, "@{h}", 11, 4, OfflineItem("first"), 307},
      {"offline mail", 61, "", 21, 0, OfflineItem("letter"), 304},
  };
}

class ListFollowUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Posted().clear();
    talvo::SetEventProc(&RecordEvent);
  }
  void TearDown() override { talvo::SetEventProc(nullptr); }

  static void HandReply(talvo::CUdpSvrConn& conn, const FollowUpCase& c) {
    talvo::UdpPacketHeader header{};
    talvo::UdpPacketParam param{};
    header.userid = conn.GetUserId();
    param.cmd = c.cmd;
    param.result = 1;
    param.target = c.target;
    param.additional = c.additional;
    std::vector<uint8_t> data(c.payload.begin(), c.payload.end());
    data.push_back(0);
    const talvo::PacketContext packet{
        conn, header, param, data.data(), uint32_t(c.payload.size()), c.stub, 0};
    talvo::ParseQueryResult(packet);
  }

  static size_t Gathered(talvo::CUdpSvrConn& conn) {
    talvo::DownloadCaches& caches = conn.Caches();
    return caches.user_base.KeyCount() + caches.speak_info.KeyCount() +
           caches.friends.KeyCount() + caches.school_channel.KeyCount() + caches.pages.size() +
           size_t(conn.MailArray().count());
  }

  talvo::CUdpSvrConnManager manager_{std::vector<std::string>{}, std::string()};
};

TEST_F(ListFollowUpTest, ALiveSessionQueuesTheFollowUp) {
  for (const FollowUpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Posted().clear();
    auto conn = std::make_unique<talvo::CUdpSvrConn>(&manager_);
    HandReply(*conn, c);
    EXPECT_EQ(conn->QueuedTaskCount(), 1u);
    EXPECT_GT(Gathered(*conn), 0u);
    EXPECT_EQ(Posted(), std::vector<int32_t>{});
  }
}

TEST_F(ListFollowUpTest, AnEndingSessionPostsNoPartialList) {
  for (const FollowUpCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    Posted().clear();
    auto conn = std::make_unique<talvo::CUdpSvrConn>(&manager_);
    conn->RequestStop();
    HandReply(*conn, c);
    EXPECT_EQ(conn->QueuedTaskCount(), 0u);
    EXPECT_EQ(Gathered(*conn), 0u);
    EXPECT_EQ(Posted(), std::vector<int32_t>{}) << "the list's event is " << c.event;
  }
}

}  // namespace
}  // namespace talvo_test
