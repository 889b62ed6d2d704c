// The session loop through the exports against the test gate: commands and
// their answers (lost, duplicated, out of place), numbered pushes delivered
// in order, heartbeat, forced offline, re-login, and ending sessions from the
// host's thread and from inside its callback.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/wait_until.h"
#include "talvo/session_fixture.h"

namespace talvo_test {
namespace {

constexpr int64_t kUser = 1001;

class LoopTest : public SessionTest {
 protected:
  void LogInAlice(const std::string& timings = kTestTimings) {
    server_.AddUser(User("alice", kUser));
    Start(timings);
    conn_ = LogIn(User("alice", kUser));
    ASSERT_NE(conn_, nullptr);
  }
  bool Command(uint8_t cmd, int64_t target, std::vector<const char*> strings, const char* stub,
               int32_t event) {
    return Talvo().AddTaskStrData(conn_, 0, cmd, target, 0, nullptr, strings.data(),
                                  int32_t(strings.size()), stub, "test", event);
  }
  // The message texts of every event with that id, in order.
  std::vector<std::string> Messages(int32_t id) {
    std::vector<std::string> out;
    for (const Event& e : EventLog::Get().Events(id)) out.push_back(e.msg);
    return out;
  }
  PushSpec Notice(const std::string& text) {
    PushSpec push;
    push.cmd = 179;
    push.strings = {text};
    return push;
  }

  NConnHandle conn_ = nullptr;
};

TEST_F(LoopTest, CommandsAreSentAndAnswered) {
  LogInAlice();
  server_.On(0, 22, [](const Request&, Responder& out) { out.ReplyStrings(1, 0, {"hello"}); });
  ASSERT_TRUE(Command(28, 5, {"a", "b"}, "stub-1", 306));
  Event e = EventLog::Get().WaitForId(306);
  EXPECT_EQ(e.result, 1);
  EXPECT_EQ(e.target, 5);
  EXPECT_EQ(e.msg, "stub-1");
  EXPECT_EQ(e.userid, kUser);
  EXPECT_EQ(e.context, kContext);
  ASSERT_TRUE(Command(22, 0, {}, "", 0));
  EXPECT_EQ(EventLog::Get().WaitForId(100).msg, "hello");
  ASSERT_TRUE(Talvo().SetReady(conn_));
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 14; }));

  auto requests = server_.Requests();
  const Request* first = nullptr;
  for (const Request& r : requests)
    if (r.packet.cmd == 28) first = &r;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->packet.sequence, 4u);  // the three login packets come first
  EXPECT_EQ(first->packet.flags & 1, 1);
  EXPECT_EQ(first->strings, (std::vector<std::string>{"a", "b"}));

  // A raw command and the limits of one packet.
  uint8_t data[1361] = {};
  EXPECT_TRUE(Talvo().AddTask(conn_, 0, 29, 0, 0, nullptr, data, 1360, "", "test", 0));
  EXPECT_FALSE(Talvo().AddTask(conn_, 0, 29, 0, 0, nullptr, data, 1361, "", "test", 0));
  TransmitHeader header{};
  EXPECT_TRUE(Talvo().AddTask(conn_, 0, 29, 0, 0, &header, data, 1272, "", "test", 0));
  EXPECT_FALSE(Talvo().AddTask(conn_, 0, 29, 0, 0, &header, data, 1273, "", "test", 0));
  std::string long_text(1277, 'x');
  EXPECT_FALSE(Command(29, 0, {long_text.c_str()}, "", 0));
  std::string fits(1276, 'x');
  EXPECT_TRUE(Command(29, 0, {fits.c_str()}, "", 0));
  EXPECT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.cmd == 29 && r.packet.payload.size() == 1360; }));
  EXPECT_EQ(EventLog::Get().WaitForId(308, 3).id, 308);
}

TEST_F(LoopTest, LostCommandsAreSentAgainUnderOneSequence) {
  LogInAlice();
  server_.On(0, 28, [](const Request& r, Responder& out) {
    if (r.packet.attempt >= 3) out.Reply(1);
  });
  ASSERT_TRUE(Command(28, 9, {}, "lossy", 306));
  Event e = EventLog::Get().WaitForId(306);
  EXPECT_EQ(e.target, 9);
  ASSERT_TRUE(Command(29, 0, {}, "next", 308));
  EventLog::Get().WaitForId(308);
  std::vector<uint32_t> sequences;
  std::vector<uint8_t> attempts;
  for (const Request& r : server_.Requests()) {
    if (r.packet.cmd != 28) continue;
    sequences.push_back(r.packet.sequence);
    attempts.push_back(r.packet.attempt);
  }
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(sequences[0], sequences[2]);
  EXPECT_EQ(EventLog::Get().Events(306).size(), 1u);
}

// The loop's wait for the gate is set far longer than any wait here: only
// the wake-up of a queued command brings it to the gate in time, and only
// the stop's wake-up lets UnInit end the loop (a hang is the fault).
TEST_F(LoopTest, QueuedCommandsAndTheStopWakeTheLoop) {
  LogInAlice(std::string(kTestTimings) + ",receive_wait=600000");
  server_.On(0, 28, [](const Request&, Responder& out) { out.Reply(1); });
  for (int64_t target : {1, 2}) {
    ASSERT_TRUE(Command(28, target, {}, "", 306));
    ASSERT_TRUE(server_.WaitForRequest(
        [target](const Request& r) { return r.packet.cmd == 28 && r.packet.target == target; }));
    EXPECT_EQ(EventLog::Get().WaitForId(306, size_t(target)).target, target);
  }
  Talvo().UnInit();
  started_ = false;
  EXPECT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 12; }));
}

// With the same far wait, the timed steps come from the loop's own
// deadlines, with no other traffic to wake it: the resend of an unanswered
// command and the heartbeat; then (heartbeats too rare to help) a missing
// push asked for again.
TEST_F(LoopTest, ResendAndHeartbeatComeWithoutTraffic) {
  LogInAlice(std::string(kTestTimings) + ",receive_wait=600000,heartbeat=300");
  server_.On(0, 28, [](const Request& r, Responder& out) {
    if (r.packet.attempt >= 2) out.Reply(1);
  });
  ASSERT_TRUE(Command(28, 7, {}, "", 306));
  EXPECT_EQ(EventLog::Get().WaitForId(306).target, 7);
  EXPECT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 10; }));
}

TEST_F(LoopTest, MissingPushIsAskedForAgainWithoutTraffic) {
  LogInAlice(std::string(kTestTimings) + ",receive_wait=600000");
  server_.SetAnswerRepush(false);
  server_.PushAs(kUser, 1, Notice("p1"));
  server_.PushAs(kUser, 3, Notice("p3"));
  auto query_for_2 = [](const Request& r) { return r.packet.cmd == 13 && r.packet.target == 2; };
  ASSERT_TRUE(server_.WaitForRequest(query_for_2));
  EXPECT_TRUE(test_support::WaitUntil([&] { return server_.CountRequests(query_for_2) >= 3; }));
}

TEST_F(LoopTest, DuplicateAndMisplacedRepliesAreDropped) {
  LogInAlice();
  uint32_t first_sequence = 0;
  server_.On(0, 28, [&](const Request& r, Responder& out) {
    first_sequence = r.packet.sequence;
    out.Reply(1);
    out.Reply(1);  // a duplicate
  });
  server_.On(0, 29, [&](const Request& r, Responder& out) {
    Packet wrong_cmd;
    wrong_cmd.sequence = r.packet.sequence;
    wrong_cmd.attempt = r.packet.attempt;
    wrong_cmd.cmd = 30;
    wrong_cmd.result = 1;
    wrong_cmd.userid = r.packet.userid;
    wrong_cmd.sessionid = r.packet.sessionid;
    out.ReplyPacket(wrong_cmd);
    Packet stale = wrong_cmd;
    stale.cmd = 28;
    stale.sequence = first_sequence;
    out.ReplyPacket(stale);
    Packet stranger = wrong_cmd;
    stranger.cmd = 29;
    stranger.userid = 999;
    out.ReplyPacket(stranger);
    if (r.packet.attempt >= 2) out.Reply(1);
  });
  ASSERT_TRUE(Command(28, 0, {}, "one", 306));
  ASSERT_TRUE(Command(29, 0, {}, "two", 308));
  ASSERT_TRUE(Command(28, 0, {}, "three", 306));
  EXPECT_EQ(EventLog::Get().WaitForId(306, 2).msg, "three");
  EXPECT_EQ(Messages(306), (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(Messages(308), (std::vector<std::string>{"two"}));
  EXPECT_EQ(Talvo().GetStatus(conn_), NCONN_STATUS_CONNECTED);
}

TEST_F(LoopTest, PushesArriveInOrderAndGapsAreAskedForAgain) {
  LogInAlice();
  server_.SetAnswerRepush(false);
  server_.PushAs(kUser, 1, Notice("p1"));
  server_.PushAs(kUser, 3, Notice("p3"));
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905 && e.msg == "p1"; });
  // Asked for at once and again while it is missing.
  auto query_for_2 = [](const Request& r) { return r.packet.cmd == 13 && r.packet.target == 2; };
  ASSERT_TRUE(server_.WaitForRequest(query_for_2));
  EXPECT_TRUE(test_support::WaitUntil([&] { return server_.CountRequests(query_for_2) >= 2; }));
  server_.PushAs(kUser, 2, Notice("p2"));
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905 && e.msg == "p3"; });
  // An old push again changes nothing; the next new one still arrives.
  server_.PushAs(kUser, 2, Notice("p2 again"));
  server_.PushAs(kUser, 4, Notice("p4"));
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905 && e.msg == "p4"; });
  EXPECT_EQ(Messages(9905), (std::vector<std::string>{"p1", "p2", "p3", "p4"}));
}

TEST_F(LoopTest, ALostPushLetsTheLaterOnesThrough) {
  LogInAlice();
  server_.PushAs(kUser, 1, Notice("p1"));
  server_.PushAs(kUser, 3, Notice("p3"));  // 2 never existed: the server answers "push lost"
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905 && e.msg == "p3"; });
  EXPECT_EQ(Messages(9905), (std::vector<std::string>{"p1", "p3"}));
}

TEST_F(LoopTest, HeartbeatBringsMissedPushes) {
  std::string timings = std::string(kTestTimings) + ",heartbeat=150";
  LogInAlice(timings);
  server_.PushAs(kUser, 1, Notice("h1"), false);
  server_.PushAs(kUser, 2, Notice("h2"), false);
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905 && e.msg == "h2"; });
  EXPECT_EQ(Messages(9905), (std::vector<std::string>{"h1", "h2"}));
  // Later heartbeats tell the server how far the pushes went.
  EXPECT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.cmd == 10 && r.packet.target == 2; }));
}

TEST_F(LoopTest, ForcedOfflineActsOnlyForThisUser) {
  LogInAlice();
  PushSpec other;
  other.cmd = 160;
  other.target = 4;
  other.strings = {"not you"};
  other.header_userid = 4242;
  server_.PushUnnumbered(kUser, other);
  server_.Push(kUser, Notice("still here"));
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905; });
  EXPECT_EQ(Talvo().GetStatus(conn_), NCONN_STATUS_CONNECTED);

  PushSpec kick = other;
  kick.header_userid = -1;
  kick.strings = {"kicked"};
  server_.PushUnnumbered(kUser, kick);
  Event e = EventLog::Get().WaitForId(NConnEvent_OnForceOffline);
  EXPECT_EQ(e.target, 4);
  EXPECT_EQ(e.msg, "kicked");
  EventLog::Get().WaitForId(NConnEvent_OnConnExit);
  EXPECT_EQ(EventLog::Get().Events(NConnEvent_OnReLoginStart).size(), 0u);
  EXPECT_EQ(EventLog::Get().Events(NConnEvent_OnForceOffline).size(), 1u);
}

TEST_F(LoopTest, ServerEndingTheSessionLogsInAgain) {
  LogInAlice();
  PushSpec end;
  end.cmd = 160;
  end.target = 1;
  server_.PushUnnumbered(kUser, end);
  Event first = EventLog::Get().WaitForId(NConnEvent_OnDisconnect);
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(first.msg, "alice");
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnDisconnect, 2).result, 11);
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnReLoginStart).msg, "alice");
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnReLoginResult).result, 1);
  EXPECT_EQ(Talvo().GetStatus(conn_), NCONN_STATUS_CONNECTED);
}

TEST_F(LoopTest, ReloginAfterTheGateDropsTheSession) {
  LogInAlice(std::string(kTestTimings) + ",heartbeat=100,retry_limit=3,resend_max=150");
  server_.On(0, 28, [](const Request&, Responder&) {});  // never answered
  server_.DropSession(kUser);
  ASSERT_TRUE(Command(28, 3, {}, "dropped", 306));
  Event lost = EventLog::Get().WaitForId(NConnEvent_OnDisconnect);
  EXPECT_EQ(lost.result, 11);
  // The command still queued is answered with 98.
  Event dropped = EventLog::Get().WaitForId(306);
  EXPECT_EQ(dropped.result, NCONN_CMDRESULT_TASK_DROPPED);
  EXPECT_EQ(dropped.msg, "dropped");
  EXPECT_EQ(dropped.target, 3);
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnReLoginResult).result, 1);
  EXPECT_EQ(Talvo().GetStatus(conn_), NCONN_STATUS_CONNECTED);
  // Pushes count from 1 again after the new login.
  server_.Push(kUser, Notice("after"));
  EventLog::Get().WaitFor([](const Event& e) { return e.id == 9905 && e.msg == "after"; });
}

TEST_F(LoopTest, DestroyFromInsideTheCallbackIsDeferred) {
  LogInAlice();
  NConnHandle conn = conn_;
  std::atomic<bool> returned{false};
  EventLog::Get().OnEvent([&](const Event& e) {
    if (e.id != 306) return;
    EXPECT_TRUE(Talvo().Destory(conn));
    returned = true;
  });
  ASSERT_TRUE(Command(28, 0, {}, "", 306));
  EventLog::Get().WaitForId(NConnEvent_OnConnExit);
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(Talvo().GetStatus(conn), NCONN_STATUS_NO_SESSION);
  EXPECT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 12; }));
}

TEST_F(LoopTest, UnInitEndsEverythingWithoutAnotherEvent) {
  LogInAlice();
  size_t before = EventLog::Get().Events().size();
  Talvo().UnInit();
  started_ = false;
  EXPECT_EQ(EventLog::Get().Events().size(), before);
  EXPECT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 12; }));
  EXPECT_EQ(Talvo().GetStatus(conn_), NCONN_STATUS_NO_SESSION);
}

TEST_F(LoopTest, UnInitFromInsideTheCallbackSilencesTheLibrary) {
  LogInAlice();
  EventLog::Get().OnEvent([&](const Event& e) {
    if (e.id == 306) Talvo().UnInit();
  });
  // The first command is answered only once the second waits behind it.
  std::promise<void> second_queued;
  std::shared_future<void> queued = second_queued.get_future().share();
  server_.On(0, 28, [queued](const Request&, Responder& out) {
    queued.wait_for(5s);
    out.Reply(1);
  });
  ASSERT_TRUE(Command(28, 0, {}, "", 306));
  ASSERT_TRUE(Command(29, 0, {}, "", 308));
  second_queued.set_value();
  EventLog::Get().WaitForId(306);
  // The session ends and logs out; the second command's drop event and the
  // exit event reach no one.
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 12; }));
  Talvo().UnInit();
  started_ = false;
  EXPECT_EQ(EventLog::Get().Events().back().id, 306);
}

TEST_F(LoopTest, MalformedRepliesReadAsEmpty) {
  LogInAlice();
  server_.On(0, 22, [](const Request&, Responder& out) {
    out.Reply(1, 0, 0, std::string("\x7f\xff" "abc", 5));  // a text longer than the data
  });
  server_.On(0, 136, [](const Request&, Responder& out) {
    out.ReplyStrings(1, 0, {std::string(800, 'x')});  // longer than the row's 799
  });
  ASSERT_TRUE(Command(22, 0, {}, "", 0));
  ASSERT_TRUE(Command(136, 0, {}, "", 0));
  EXPECT_EQ(EventLog::Get().WaitForId(100).msg, "");
  EXPECT_EQ(EventLog::Get().WaitForId(2020).msg, "");
}

}  // namespace
}  // namespace talvo_test
