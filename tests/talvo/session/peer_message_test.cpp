// Peer messages between two sessions of one host through the test gate's
// relay: the message reaches the receiver once, the receiver's library
// acknowledges it, the sender stops resending; an unanswered message ends
// with event 5999; the sender is the one the message's header names.
#include <gtest/gtest.h>

#include <set>

#include "support/wait_until.h"
#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

class PeerTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    server_.AddUser(User("alice", kAlice));
    server_.AddUser(User("bob", kBob));
  }
  size_t Sends(int64_t from) {
    return server_.CountRequests([from](const Request& r) {
      return r.packet.cmd == 158 && r.packet.userid == from && FirstSend(r);
    });
  }
};

TEST_F(PeerTest, MessageIsRelayedOnceAndAcknowledged) {
  // A resend a second after the send: the acknowledgement comes well before
  // that even on a busy machine, so none may go out.
  Start(std::string(kTestTimings) + ",heartbeat=1200,p2p_resend_unit=1000");
  NConnHandle alice = LogIn(User("alice", kAlice));
  LogIn(User("bob", kBob));
  ASSERT_TRUE(Talvo().ShakeFriendChatWindow(alice, kBob));
  Event shake = EventLog::Get().WaitFor(
      [](const Event& e) { return e.id == NConnEvent_OnShakeWindow && e.userid == kBob; });
  EXPECT_EQ(shake.target, kAlice);
  NConnSpeakInfo speak = shake.Record<NConnSpeakInfo>();
  EXPECT_EQ(speak.msgtype, 302);
  EXPECT_EQ(speak.fromuserid, kAlice);
  EXPECT_EQ(speak.sendto, kBob);
  EXPECT_STREQ(speak.username, "alice-name");
  EXPECT_STREQ(speak.face, "face-alice");
  EXPECT_EQ(speak.defaultface, 7);
  // Bob's library acknowledged it; Alice's got the acknowledgement.
  ASSERT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.cmd == 156 && r.packet.userid == kBob; }));
  const Request* sent = nullptr;
  auto requests = server_.Requests();
  for (const Request& r : requests)
    if (r.packet.cmd == 158) sent = &r;
  ASSERT_TRUE(sent != nullptr && sent->peer.has_value());
  EXPECT_EQ(sent->packet.target, kBob);
  EXPECT_EQ(sent->peer->querytype, 302);
  EXPECT_EQ(sent->peer->sender, kAlice);
  EXPECT_EQ(sent->peer->peer_os, 99u);
  EXPECT_GT(sent->peer->p2p_taskid, 0u);
  ASSERT_EQ(sent->strings.size(), 2u);
  EXPECT_EQ(sent->strings[1].size(), 38u);  // the task's GUID text
  // Acknowledged: no resend and no 5999. Alice's second heartbeat from now
  // comes more than 1.2 s after the send, past the time of the first resend.
  auto alice_beat = [](const Request& r) {
    return r.packet.cmd == 10 && r.packet.userid == kAlice;
  };
  const size_t beats = server_.CountRequests(alice_beat);
  ASSERT_TRUE(
      test_support::WaitUntil([&] { return server_.CountRequests(alice_beat) >= beats + 2; }));
  EXPECT_EQ(Sends(kAlice), 1u);
  EXPECT_EQ(EventLog::Get().Events(NConnEvent_OnTransmitNoReply).size(), 0u);
  EXPECT_EQ(EventLog::Get().Events(NConnEvent_OnShakeWindow).size(), 1u);
}

TEST_F(PeerTest, UnansweredMessageEndsWith5999) {
  Start();
  NConnHandle alice = LogIn(User("alice", kAlice));
  server_.SetOffline(kBob, true);
  ASSERT_TRUE(Talvo().ShakeFriendChatWindow(alice, kBob));
  Event e = EventLog::Get().WaitForId(NConnEvent_OnTransmitNoReply);
  EXPECT_EQ(e.target, kBob);
  EXPECT_EQ(e.msg, "SHAKE_WINDOW");
  EXPECT_EQ(e.result, 0);
  EXPECT_EQ(Sends(kAlice), 6u);
  // Each send is a new packet of the message.
  std::set<uint32_t> sequences;
  for (const Request& r : server_.Requests())
    if (r.packet.cmd == 158) sequences.insert(r.packet.sequence);
  EXPECT_EQ(sequences.size(), 6u);
}

TEST_F(PeerTest, RepeatedMessagesReachTheHostOnce) {
  Start();
  LogIn(User("bob", kBob));
  // The same message (same sender, same GUID) relayed twice, as the server
  // relays: the push's target is the receiver, the header names the sender.
  PeerHeader header;
  header.sender = kAlice;
  header.target = kBob;
  header.p2p_taskid = 41;
  header.querytype = 200;
  header.name = "alice-name";
  PushSpec push;
  push.cmd = 159;
  push.target = kBob;
  push.raw = EncodePeerHeader(header) + StringList({"hi bob", "{GUID-OF-THE-MESSAGE}"});
  server_.Push(kBob, push);
  server_.Push(kBob, push);
  // Both copies are acknowledged to the sender.
  EXPECT_TRUE(test_support::WaitUntil([&] {
    return server_.CountRequests(
               [](const Request& r) { return r.packet.cmd == 156 && FirstSend(r); }) >= 2;
  }));
  auto acks = server_.Requests();
  size_t count = 0;
  for (const Request& r : acks) {
    if (r.packet.cmd != 156 || !FirstSend(r)) continue;
    ++count;
    EXPECT_EQ(r.packet.target, kAlice);
    EXPECT_EQ(r.strings, (std::vector<std::string>{"41", "{GUID-OF-THE-MESSAGE}"}));
  }
  EXPECT_EQ(count, 2u);
  PushSpec after;
  after.cmd = 179;
  after.strings = {"after"};
  server_.Push(kBob, after);
  EventLog::Get().WaitForId(9905);
  auto texts = EventLog::Get().Events(NConnEvent_OnSpeakPeerText);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].target, kAlice);
  NConnSpeakInfo speak = texts[0].Record<NConnSpeakInfo>();
  EXPECT_EQ(speak.fromuserid, kAlice);
  EXPECT_STREQ(speak.content, "hi bob");
}

}  // namespace
}  // namespace talvo_test
