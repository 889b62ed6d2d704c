// The fixture of the session tests: a web configuration served over HTTP
// that names a UdpGateServer, libtalvo.so started with short timings and a
// debug log in the test's home, and helpers to log users in.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>

#include "http_fault_server.h"
#include "talvo/talvo_host.h"
#include "talvo/test_home.h"
#include "talvo/udp_gate_server.h"

namespace talvo_test {

using namespace std::chrono_literals;

// Short timings for the tests (see the library's timing hook).
inline constexpr const char* kTestTimings =
    "resend_start=100,resend_increment=50,resend_max=400,heartbeat=60000,step_wait=300,"
    "probe_limit=1,web_config_wait=50,relogin_wait=50,gate_pause=0,check_interval=20,"
    "repush_query=80,p2p_resend_unit=40,p2p_seen=60000";

inline constexpr int32_t kContext = 77;

// The ids of the test users (ann is the web tests' user, with alice's id).
inline constexpr int64_t kAlice = 1001;
inline constexpr int64_t kBob = 2002;
inline constexpr int64_t kAnn = 1001;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(Talvo().Init, nullptr) << "libtalvo.so did not load";
    EventLog::Get().Clear();
    log_folder_ = TestFolder("log-");
  }
  void TearDown() override {
    if (started_) Talvo().UnInit();
    EventLog::Get().Clear();
    http_.Stop();
  }

  // The web configuration naming the test servers (extra lines appended).
  std::string WebConfig(const std::string& extra = "") const {
    return "[app_servers]\r\nlogin_server=" + server_.LoginAddress() +
           "\r\ngate_server=" + server_.GateAddress() + "\r\nfile_server=" + file_server_ +
           "\r\n[update]\r\npc_client_version=3.1.0\r\n" + extra;
  }

  // Serves the configuration and starts the library; waits for event 9.
  void Start(const std::string& timings = kTestTimings, bool several = true,
             const std::string& config = "") {
    zv_test::HttpRoute route;
    route.path = "/webconfig.txt";
    route.body = config.empty() ? WebConfig() : config;
    http_.AddRoute(route);
    ASSERT_TRUE(http_.Start());
    ::setenv("TALVO_TIMINGS", timings.c_str(), 1);
    Talvo().Init(http_.Url("/webconfig.txt").c_str(), &EventLog::Callback, kContext,
                 several ? 1 : 0, (log_folder_ + "*talvo").c_str());
    started_ = true;
    Event e = EventLog::Get().WaitForId(NConnEvent_OnWebConfigResult);
    ASSERT_EQ(e.result, 1);
  }

  // A user with a full gate answer.
  static UserScript User(const std::string& loginid, int64_t userid) {
    UserScript user;
    user.loginid = loginid;
    user.userid = userid;
    user.credential = "pw-" + loginid;
    user.session_key = "sk-" + loginid + "-session";
    user.login_strings = {"s1",  loginid + "-name", "3", "4", "51,52", "face-" + loginid,
                          "7",   "s8",  "s9",  "10",  "1,first&2,second", "s12",
                          "s13", "s14", "15",  "s16", "a17", "a18", "a19", "a20", "a21",
                          "22",  "23"};
    return user;
  }

  // Logs the user in and waits for the login result.
  NConnHandle LogIn(const UserScript& user, NConnPassProtectProc proc = nullptr) {
    NConnHandle conn = Talvo().Login(user.loginid.c_str(), user.credential.c_str(), 2, proc);
    Event e = EventLog::Get().WaitFor([&](const Event& ev) {
      return ev.id == NConnEvent_OnLoginResult && ev.msg.empty() && ev.userid == user.userid;
    });
    EXPECT_EQ(e.result, 1) << user.loginid;
    return conn;
  }

  // The library log written so far.
  std::string DebugLog() const {
    std::string all;
    std::string cmd = "cat '" + log_folder_ + "'talvo*.txt 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, p)) all.append(buffer, n);
    ::pclose(p);
    return all;
  }

  UdpGateServer server_;
  zv_test::HttpFaultServer http_;
  // The file server the configuration names; nothing listens at port 1.
  std::string file_server_ = "127.0.0.1:1";
  std::string log_folder_;
  bool started_ = false;
};

// A session test with a second web server for the pages of the operations
// (started before the library, stopped after it).
class WebSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_TRUE(web_.Start());
  }
  void TearDown() override {
    SessionTest::TearDown();
    web_.Stop();
  }

  // Serves body at path (query included).
  void Serve(const std::string& path, const std::string& body) {
    web_.AddRoute(zv_test::HttpRoute::Body(path, body));
  }
  // A page at path whose transfer fails: the reply ends before its body.
  void ServeCut(const std::string& path) {
    zv_test::HttpRoute route = zv_test::HttpRoute::Body(path, "cut short");
    route.cut_after = 0;
    web_.AddRoute(route);
  }
  // The n-th event with that id.
  static Event Answer(int32_t id, size_t n = 1) {
    Event e = EventLog::Get().WaitForId(id, n);
    EXPECT_EQ(e.id, id);
    return e;
  }

  zv_test::HttpFaultServer web_;
};

}  // namespace talvo_test
