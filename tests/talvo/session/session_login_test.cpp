// Logging in against the test login and gate server, through the exports:
// every login result, the pass-protect challenge, silent servers, destroying
// a session during a step, and the session values a host reads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "support/wait_until.h"
#include "talvo/session_fixture.h"
#include "tcp_peers.h"

namespace talvo_test {
namespace {

// The pass-protect callbacks: answer 7, 8, 9 after checking the challenge
// numbers, or decline.
int32_t AnswerChallenge(int64_t, int32_t c1, int32_t c2, int32_t c3, int32_t c4, int32_t c5,
                        int32_t c6, int32_t* a1, int32_t* a2, int32_t* a3) {
  if (c1 != 1 || c2 != 2 || c3 != 3 || c4 != 4 || c5 != 5 || c6 != 6) return 0;
  *a1 = 7;
  *a2 = 8;
  *a3 = 9;
  return 1;
}
int32_t DeclineChallenge(int64_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t*,
                         int32_t*, int32_t*) {
  return 0;
}

struct LoginCase {
  const char* name;
  std::function<void(UserScript&)> script;
  NConnPassProtectProc proc;
  int32_t result;
  const char* message;  // the message of event 2
  std::string timings = kTestTimings;
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginResults : public SessionTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginResults, EndAsTheServerAnswers) {
  const LoginCase& c = GetParam();
  UserScript user = User("carol", 3003);
  const std::string credential = user.credential;
  c.script(user);
  server_.AddUser(user);
  Start(c.timings);
  NConnHandle conn = Talvo().Login("carol", credential.c_str(), 2, c.proc);
  ASSERT_NE(conn, nullptr);
  Event start = EventLog::Get().WaitForId(NConnEvent_OnLoginStart);
  EXPECT_EQ(start.msg, "carol");
  Event result = EventLog::Get().WaitForId(NConnEvent_OnLoginResult);
  EXPECT_EQ(result.result, c.result);
  EXPECT_EQ(result.msg, c.message);
  EXPECT_EQ(result.context, kContext);
  ASSERT_EQ(result.count, 1);
  ASSERT_EQ(result.length, int32_t(sizeof(NConnLoginInfo)));
  if (c.result == NCONN_CMDRESULT_SUCCESS) {
    EXPECT_EQ(Talvo().GetStatus(conn), NCONN_STATUS_CONNECTED);
    return;
  }
  // A failed first login ends the session: event 8, then the handle is gone.
  Event exit = EventLog::Get().WaitForId(NConnEvent_OnConnExit);
  EXPECT_EQ(exit.msg, "carol");
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return Talvo().GetStatus(conn) == NCONN_STATUS_NO_SESSION; }, test_support::kWaitBound,
      [&] { return "status " + std::to_string(Talvo().GetStatus(conn)); }));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoginResults,
    ::testing::Values(
        LoginCase{"ok", [](UserScript&) {}, nullptr, 1, ""},
        LoginCase{"step1_refused", [](UserScript& u) { u.step1_result = 2; }, nullptr, 2, ""},
        LoginCase{"step1_short", [](UserScript& u) { u.step1_short = true; }, nullptr, 13,
                  "LoginStep1: cannot pharse passprotect"},
        LoginCase{"wrong_credential", [](UserScript& u) { u.credential = "other"; }, nullptr, 3,
                  ""},
        LoginCase{"step2_answers_3", [](UserScript& u) { u.step2_result = 3; }, nullptr, 4, ""},
        LoginCase{"step2_answers_5", [](UserScript& u) { u.step2_result = 5; }, nullptr, 2, ""},
        LoginCase{"step2_unknown", [](UserScript& u) { u.step2_result = 9; }, nullptr, 13, ""},
        LoginCase{"gate_answers_2", [](UserScript& u) { u.gate_result = 2; }, nullptr, 2, ""},
        LoginCase{"gate_answers_3",
                  [](UserScript& u) {
                    u.gate_result = 3;
                    u.gate_text = "account locked";
                  },
                  nullptr, 5, "account locked"},
        LoginCase{"gate_answers_4", [](UserScript& u) { u.gate_result = 4; }, nullptr, 6, ""},
        LoginCase{"gate_answers_5", [](UserScript& u) { u.gate_result = 5; }, nullptr, 7, ""},
        LoginCase{"gate_unknown", [](UserScript& u) { u.gate_result = 8; }, nullptr, 11, ""},
        LoginCase{"challenge_without_callback",
                  [](UserScript& u) { u.challenge = "1,2,3,4,5,6"; }, nullptr, 4, ""},
        LoginCase{"challenge_declined", [](UserScript& u) { u.challenge = "1,2,3,4,5,6"; },
                  &DeclineChallenge, 12, ""},
        LoginCase{"challenge_answered", [](UserScript& u) { u.challenge = "1,2,3,4,5,6"; },
                  &AnswerChallenge, 1, ""},
        LoginCase{"silent_step1", [](UserScript& u) { u.silent_step1 = true; }, nullptr, 11, ""},
        LoginCase{"silent_step2", [](UserScript& u) { u.silent_step2 = true; }, nullptr, 11, ""},
        LoginCase{"silent_gate", [](UserScript& u) { u.silent_gate = true; }, nullptr, 11, ""},
        // An answer that does not fit ends the try: the next one goes out at
        // once, though a step would wait ten minutes for an answer.
        LoginCase{"misfit_answers_end_the_try",
                  [](UserScript& u) { u.misfit_first_tries = true; }, nullptr, 1, "",
                  std::string(kTestTimings) + ",step_wait=600000"}),
    [](const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; });

// The three login packets carry what the server needs, and the answer to a
// challenge travels as "07,08,09".
TEST_F(SessionTest, LoginPacketsCarryTheLoginData) {
  UserScript user = User("dave", 4004);
  user.challenge = "1,2,3,4,5,6";
  server_.AddUser(user);
  Start();
  NConnHandle conn = LogIn(user, &AnswerChallenge);
  auto requests = server_.Requests();
  const Request* step1 = nullptr;
  const Request* step2 = nullptr;
  const Request* gate = nullptr;
  for (const Request& r : requests) {
    if (r.packet.cmd == 3 && !r.on_gate) step1 = &r;
    if (r.packet.cmd == 4 && !r.on_gate) step2 = &r;
    if (r.packet.cmd == 11 && r.on_gate) gate = &r;
  }
  ASSERT_TRUE(step1 && step2 && gate);
  // Step 1 travels in clear with the flag set and the client key inside.
  EXPECT_EQ(step1->packet.sequence, 1u);
  EXPECT_EQ(step1->packet.flags & 1, 1);
  ASSERT_EQ(step1->strings.size(), 3u);
  EXPECT_EQ(step1->strings[0], "dave");
  EXPECT_EQ(step1->strings[1].size(), 24u);
  EXPECT_EQ(step1->strings[2], "");
  ASSERT_EQ(step2->strings.size(), 3u);
  EXPECT_EQ(step2->packet.sequence, 2u);
  EXPECT_EQ(step2->strings[0], user.credential);
  EXPECT_EQ(step2->strings[1], "07,08,09");
  EXPECT_GE(step2->strings[2].size(), 77u);  // two GUID texts and the host name
  EXPECT_EQ(gate->packet.sequence, 3u);
  EXPECT_EQ(gate->packet.target, 2);  // the login mode
  ASSERT_EQ(gate->strings.size(), 2u);
  EXPECT_EQ(gate->strings[0], user.session_key);
  EXPECT_EQ(gate->strings[1], step2->strings[2]);

  EXPECT_STREQ(Talvo().GetSessionKey(conn), user.session_key.c_str());
  std::string now = Talvo().GetServerTime(conn);
  EXPECT_EQ(now.substr(0, 13), "2026-03-04 05") << now;

  // The login record as the host gets it.
  Event e = EventLog::Get().WaitForId(NConnEvent_OnLoginResult);
  NConnLoginInfo info = e.Record<NConnLoginInfo>();
  EXPECT_EQ(info.userid, 4004);
  EXPECT_STREQ(info.loginid, "dave");
  EXPECT_STREQ(info.sessionkey, user.session_key.c_str());
  EXPECT_STREQ(info.name, "dave-name");
  EXPECT_EQ(info.s3, 3);
  EXPECT_EQ(info.s5_first, 51);
  EXPECT_EQ(info.s5_second, 52);
  EXPECT_STREQ(info.face, "face-dave");
  EXPECT_EQ(info.defaultface, 7);
  ASSERT_EQ(info.item_count, 2);
  EXPECT_EQ(info.items[1].number, 2);
  EXPECT_STREQ(info.items[1].name, "second");
  EXPECT_STREQ(info.s14, "s14");
  EXPECT_STREQ(info.s17_21[4], "a21");
  EXPECT_EQ(info.s23, 23);

  // No secret reaches the debug log.
  std::string log = DebugLog();
  ASSERT_NE(log.find("NConnInit  2017.7.10"), std::string::npos);
  EXPECT_EQ(log.find(user.credential), std::string::npos);
  EXPECT_EQ(log.find(user.session_key), std::string::npos);
  EXPECT_EQ(log.find(step1->strings[1]), std::string::npos);
}

// A login server that names no usable address, and one that never answers
// the first step: event 2 with result 11, then event 8.
TEST_F(SessionTest, UnreachableLoginServerTimesOut) {
  Start(kTestTimings, true,
        "[app_servers]\nlogin_server=127.0.0.1:port\ngate_server=" + server_.GateAddress() +
            "\n[update]\npc_client_version=1\n");
  NConnHandle conn = Talvo().Login("nobody", "x", 1, nullptr);
  ASSERT_NE(conn, nullptr);
  Event result = EventLog::Get().WaitForId(NConnEvent_OnLoginResult);
  EXPECT_EQ(result.result, NCONN_CMDRESULT_LOGIN_TIMEOUT);
  EXPECT_EQ(result.msg, "NCONN_CMDRESULT_LOGIN_TIMEOUT");
  EXPECT_EQ(result.count, 0);
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnConnExit).msg, "nobody");
}

// A login server that never answers the probe: three probe rounds within
// the limit, then event 2 with result 11 and the timeout text, then event 8.
TEST_F(SessionTest, SilentLoginServerTimesOutAfterThreeProbeRounds) {
  uint16_t port = 0;
  const int silent = zv_test::BindOn127(SOCK_DGRAM, &port);
  ASSERT_GE(silent, 0);
  Start(std::string(kTestTimings) + ",udp_round=150,probe_limit=400", true,
        "[app_servers]\nlogin_server=127.0.0.1:" + std::to_string(port) +
            "\n[update]\npc_client_version=1\n");
  NConnHandle conn = Talvo().Login("quiet", "x", 1, nullptr);
  ASSERT_NE(conn, nullptr);
  Event result = EventLog::Get().WaitForId(NConnEvent_OnLoginResult);
  EXPECT_EQ(result.result, NCONN_CMDRESULT_LOGIN_TIMEOUT);
  EXPECT_EQ(result.msg, "NCONN_CMDRESULT_LOGIN_TIMEOUT");
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnConnExit).msg, "quiet");
  int probes = 0;
  char buffer[64];
  while (::recv(silent, buffer, sizeof buffer, MSG_DONTWAIT) == 33) ++probes;
  EXPECT_EQ(probes, 3);
  ::close(silent);
}

// No web configuration at all: the session asks three more times, then
// answers event 2 with result 11 and no message.
TEST_F(SessionTest, NoWebConfigurationTimesOut) {
  ::setenv("TALVO_TIMINGS", kTestTimings, 1);
  Talvo().Init("http://127.0.0.1:1/none.txt", &EventLog::Callback, kContext, 1, "");
  started_ = true;
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnWebConfigResult).result, 2);
  NConnHandle conn = Talvo().Login("x", "y", 1, nullptr);
  ASSERT_NE(conn, nullptr);
  Event result = EventLog::Get().WaitForId(NConnEvent_OnLoginResult);
  EXPECT_EQ(result.result, NCONN_CMDRESULT_LOGIN_TIMEOUT);
  EXPECT_FALSE(result.has_msg);
  EXPECT_EQ(result.count, 0);
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnConnExit).id, NConnEvent_OnConnExit);
  EXPECT_EQ(EventLog::Get().Events(NConnEvent_OnLoginStart).size(), 0u);
}

// Destroying a session while it waits for the web configuration ends the
// wait as running out of it does: event 2 with result 11, then event 8.
TEST_F(SessionTest, DestroyWhileWaitingForTheWebConfiguration) {
  ::setenv("TALVO_TIMINGS", (std::string(kTestTimings) + ",web_config_wait=1000").c_str(), 1);
  Talvo().Init("http://127.0.0.1:1/none.txt", &EventLog::Callback, kContext, 1, "");
  started_ = true;
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnWebConfigResult).result, 2);
  NConnHandle conn = Talvo().Login("x", "y", 1, nullptr);
  ASSERT_NE(conn, nullptr);
  // The session's first download again has failed: it waits for the next.
  EXPECT_EQ(EventLog::Get().WaitForId(NConnEvent_OnWebConfigResult, 2).result, 2);
  EXPECT_TRUE(Talvo().Destory(conn));
  std::vector<Event> session;
  for (const Event& e : EventLog::Get().Events())
    if (e.id != NConnEvent_OnWebConfigResult) session.push_back(e);
  ASSERT_EQ(session.size(), 2u);
  EXPECT_EQ(session[0].id, NConnEvent_OnLoginResult);
  EXPECT_EQ(session[0].result, NCONN_CMDRESULT_LOGIN_TIMEOUT);
  EXPECT_FALSE(session[0].has_msg);
  EXPECT_EQ(session[0].count, 0);
  EXPECT_EQ(session[1].id, NConnEvent_OnConnExit);
  EXPECT_EQ(Talvo().GetStatus(conn), NCONN_STATUS_NO_SESSION);
}

// Destroying a session while its first step waits: the step ends at once,
// event 2 carries 12 and event 8 follows before the destroy returns.
TEST_F(SessionTest, DestroyDuringAStepCancels) {
  UserScript user = User("erin", 5005);
  user.silent_step1 = true;
  server_.AddUser(user);
  Start("resend_start=100,step_wait=60000,probe_limit=1,web_config_wait=50");
  NConnHandle conn = Talvo().Login("erin", "pw", 1, nullptr);
  ASSERT_TRUE(server_.WaitForRequest([](const Request& r) { return r.packet.cmd == 3; }));
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(Talvo().Destory(conn));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  auto events = EventLog::Get().Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].id, NConnEvent_OnLoginResult);
  EXPECT_EQ(events[events.size() - 2].result, NCONN_CMDRESULT_LOGIN_CANCEL);
  EXPECT_EQ(events.back().id, NConnEvent_OnConnExit);
  EXPECT_EQ(Talvo().GetStatus(conn), NCONN_STATUS_NO_SESSION);
}

// Without the several-connections flag a new login ends the earlier session.
TEST_F(SessionTest, OneSessionUnlessSeveralAreAllowed) {
  server_.AddUser(User("fay", 6006));
  server_.AddUser(User("gus", 7007));
  Start(kTestTimings, false);
  NConnHandle first = LogIn(User("fay", 6006));
  NConnHandle second = LogIn(User("gus", 7007));
  EXPECT_EQ(Talvo().GetStatus(first), NCONN_STATUS_NO_SESSION);
  EXPECT_EQ(Talvo().GetStatus(second), NCONN_STATUS_CONNECTED);
  // The first session logged out on its way.
  EXPECT_TRUE(server_.WaitForRequest(
      [](const Request& r) { return r.packet.cmd == 12 && r.packet.userid == 6006; }));
}

}  // namespace
}  // namespace talvo_test
