// The session through libwirra.so's exports, from a host that loads it with
// dlopen: login against the test login server, the long link against the
// test gate server (identify, tasks, pushes, keep-alive, drops, the
// disconnect push), and NetUnInit while everything runs.
#include <dirent.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "openssl_ref.h"
#include "support/dated_logs.h"
#include "support/http_fault_server.h"
#include "support/tcp_peers.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "temp_dir.h"
#include "test_file_server.h"
#include "test_login_server.h"
#include "test_longlink_server.h"
#include "wirra_host.h"

namespace wirra_test {
namespace {

namespace fs = std::filesystem;
using test_support::WaitUntil;

constexpr const char* kTimings =
    "noop_interval=60000,reconnect_after_drop=20,reconnect_after_fail=50,login_wait_step=20,"
    "login_wait_total=100,connect_interval=300,task_timeout=20000";

// How long NetUnInit may take when it must not sit out a wait: every wait it
// ends (the task time-out above, the login socket's 5 s, a stalled transfer)
// is longer, and the margin leaves room for a loaded machine.
constexpr auto kShortOfAnyTimeOut = std::chrono::milliseconds(4000);

WirraLibrary& Lib() { return WirraLibrary::Get(); }

std::string List(const std::vector<std::string>& fields) { return BuildStringList(fields); }

std::vector<int> Statuses(EventLog& events) {
  std::vector<int> out;
  for (const NetEvent& e : events.Of(kOnNetworkStatusChange)) out.push_back(e.value);
  return out;
}

size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

// The library's logs, for the whole process: the kit opens its log once,
// and the library's own log outlives NetUnInit. Own files begin "host",
// the kit's "wirra_".
const std::string& LogFolder() {
  static TempDir dir;
  return dir.path();
}


class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = RefRsaKey::FromPemFile(WIRRA_LONGLINK_KEY_PEM);
    gate_ = std::make_unique<TestLongLinkServer>(*key_);
    script_.session_key = [this] { return std::make_pair(login_.session_key(), login_.session_iv()); };
    script_.replies[CmdId(3, 7)] = "world";
    gate_->SetScript(script_);
    own_log_.Mark();
    kit_log_.Mark();
  }

  void TearDown() override {
    if (inited_) Lib().NetUnInit();
  }

  std::string CacheText(bool with_login_server) {
    const std::string gate_port = std::to_string(gate_port_ != 0 ? gate_port_ : gate_->port());
    std::string config = "[gate_server]\r\nip=" + gate_ip_ + "\r\nport=" + gate_port +
                         "\r\n[web_api]\r\nip=127.0.0.1\r\nport=" + std::to_string(web_api_port_) +
                         "\r\n";
    if (with_login_server)
      config += "[login_server]\r\nip=127.0.0.1\r\nport=" + std::to_string(login_.port()) + "\r\n";
    if (file_port_ != 0)
      config += "[file_server]\r\nip=127.0.0.1\r\nport=" + std::to_string(file_port_) + "\r\n";
    return "***WEBCONFIG-BEGIN***\r\n" + config + "\r\n***WEBCONFIG-END***\r\n" + cache_tail_;
  }

  void Init(const std::string& timings = kTimings, bool with_login_server = true) {
    // The logs line by line, so that a test can read them meanwhile.
    const std::string all = async_log_ ? timings : timings + ",log_sync=1";
    setenv("WIRRA_TIMINGS", all.c_str(), 1);
    const std::string cache = CachePath();
    WriteFile(cache, CacheText(with_login_server));
    if (cache_bytes_ != 0) {
      ASSERT_EQ(truncate(cache.c_str(), cache_bytes_), 0);
    }
    const std::string spec = LogFolder() + "/*host?" + LogFolder();
    Lib().NetInit(config_url_.c_str(), cache.c_str(), spec.c_str(), "3.1.0", "machine-x", &events_,
                  limit_identity_.c_str());
    inited_ = true;
  }

  void UnInit() {
    Lib().NetUnInit();
    inited_ = false;
  }

  std::string CachePath() { return dir_.File("webconfig.cache"); }

  bool async_log_ = false;

  // Waits until the library's own log holds text (written in this case).
  bool WaitOwnLog(const std::string& text) {
    return WaitUntil([&] { return OwnLog().find(text) != std::string::npos; });
  }
  // Logs in at the login server without waiting for the long link.
  // The session key is there before the link has its addresses: it is
  // started, with them, once the link's first status comes.
  void LogInWithoutLink() {
    const size_t statuses = events_.Of(kOnNetworkStatusChange).size();
    Lib().NetLogin("alice", "pw-1");
    ASSERT_TRUE(WaitUntil([] { return std::string(Lib().NetGetSessionKey()) != ""; }));
    ASSERT_TRUE(events_.WaitCount(kOnNetworkStatusChange, statuses + 1));
  }

  // Logs in and waits for the long link's "ok".
  void LogIn(size_t results_before = 0) {
    Lib().NetLogin("alice", "pw-1");
    ASSERT_TRUE(events_.WaitCount(kOnLoginResult, results_before + 1));
    const NetEvent result = events_.Of(kOnLoginResult).back();
    ASSERT_EQ(result.value, LoginResult_Ok);
    EXPECT_EQ(result.n1, 4242);
  }

  // A task answered by the gate: everything the link received before its
  // answer has been handled.
  void RoundTrip() {
    const size_t before = events_.Of(kOnTaskResponse).size();
    ASSERT_GT(Lib().NetSendTask(3, 7, "ping", 4, "", 0), 0);
    ASSERT_TRUE(events_.WaitCount(kOnTaskResponse, before + 1));
  }

  // Serves /slow.bin on web: 1 MiB that stalls after its first 4 KiB.
  static void ServeStalledFile(zv_test::HttpFaultServer& web, uint32_t seed) {
    zv_test::HttpRoute slow =
        zv_test::HttpRoute::Body("/slow.bin", zv_test::RandomBytes(1024 * 1024, seed));
    slow.stall_after = 4096;
    web.AddRoute(slow);
  }

  // The upload list of a 2 MiB file (returned in *big) for files, a file
  // server that stops reading after its first packets; the configuration
  // names it.
  std::string StalledUpload(TestFileServer& files, uint32_t seed, std::string* big) {
    FileServerScript script;
    script.token = "sess-token-7f3a";
    script.stall_after_bytes = 65516;
    files.SetScript(script);
    file_port_ = files.port();
    *big = dir_.File("big.dat");
    WriteFile(*big, zv_test::RandomBytes(2 * 1024 * 1024, seed));
    return "{\"restype\":3,\"filename\":\"" + *big + "\"}";
  }

  // What the library and the kit logged during this case.
  std::string OwnLog() { return own_log_.Since(); }
  std::string KitLog() { return kit_log_.Since(); }

  TempDir dir_;
  TestLoginServer login_;
  std::unique_ptr<RefRsaKey> key_;
  std::unique_ptr<TestLongLinkServer> gate_;
  LongLinkScript script_;
  EventLog events_;
  std::string gate_ip_ = "127.0.0.1";
  uint16_t gate_port_ = 0;  // 0: gate_'s
  int web_api_port_ = 1;
  int file_port_ = 0;  // non-zero: a [file_server] in the configuration
  std::string config_url_;
  std::string limit_identity_ = "teacher";
  std::string cache_tail_;  // cache blocks after the web configuration's
  off_t cache_bytes_ = 0;   // non-zero: the cache file grown to this size by a hole
  bool inited_ = false;
  zv_test::DatedLogs own_log_{LogFolder(), "host"};
  zv_test::DatedLogs kit_log_{LogFolder(), "wirra_"};
};

TEST_F(LinkTest, LogsInAfterTheIdentifyAndCarriesTasksAndPushes) {
  Init();
  EXPECT_EQ(Lib().NetSendTask(3, 7, "early", 5, "", 0), 0);  // not logged in yet
  LogIn();

  // The identify went out first, under the test key, carrying user and token.
  const std::vector<LongLinkPacket> packets = gate_->Packets();
  ASSERT_FALSE(packets.empty());
  EXPECT_EQ(packets[0].module, 0);
  EXPECT_EQ(packets[0].cmd, 8);
  EXPECT_EQ(packets[0].seq, 0xFFFFFFFEu);
  EXPECT_EQ(packets[0].flags, 0);
  ASSERT_TRUE(packets[0].deciphered);
  EXPECT_EQ(packets[0].plain, List({"4242", "sess-token-7f3a"}));
  // Status reports come on the kit's queue thread, the login result on the
  // link's: either may be first.
  ASSERT_TRUE(events_.WaitCount(kOnNetworkStatusChange, 2));
  EXPECT_EQ(Statuses(events_), (std::vector<int>{NetworkStatus_Connecting, NetworkStatus_Connected}));
  EXPECT_EQ(Lib().NetGetNetworkStatus(), NetworkStatus_Connected);
  EXPECT_STREQ(Lib().NetGetSessionKey(), "sess-token-7f3a");
  EXPECT_EQ(std::string(Lib().NetGetServerTime()).substr(0, 16), "2024-05-06 07:08");

  // A task: the body travels under the session key; its answer comes back
  // deciphered with the task's user data, on a thread of the library.
  const int id = Lib().NetSendTask(3, 7, "hello", 5, "ud-1", 77);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(events_.WaitCount(kOnTaskResponse, 1));
  const NetEvent answer = events_.Of(kOnTaskResponse)[0];
  EXPECT_EQ(answer.taskid, id);
  EXPECT_EQ(answer.module, 3);
  EXPECT_EQ(answer.cmd, 7);
  EXPECT_EQ(answer.data, "world");
  EXPECT_EQ(answer.user_data, "ud-1");
  EXPECT_EQ(answer.user_int, 77);
  EXPECT_NE(answer.thread, std::this_thread::get_id());
  bool seen = false;
  for (const LongLinkPacket& p : gate_->Packets()) {
    if (p.module != 3) continue;
    seen = true;
    EXPECT_EQ(p.seq, static_cast<uint32_t>(id));
    EXPECT_TRUE(p.deciphered);
    EXPECT_EQ(p.plain, "hello");
  }
  EXPECT_TRUE(seen);

  // A push, deciphered.
  ASSERT_TRUE(gate_->Push(5, 6, "news"));
  ASSERT_TRUE(events_.WaitCount(kOnServerPush, 1));
  const NetEvent push = events_.Of(kOnServerPush)[0];
  EXPECT_EQ(push.module, 5);
  EXPECT_EQ(push.cmd, 6);
  EXPECT_EQ(push.data, "news");

  // Logged in: a second login does nothing.
  const int connections = login_.connections();
  Lib().NetLogin("alice", "pw-1");
  RoundTrip();
  EXPECT_EQ(login_.connections(), connections);
  EXPECT_EQ(events_.Of(kOnLoginResult).size(), 1u);

  // The logs name the steps and hold no secret.
  const std::string own = OwnLog(), kit = KitLog();
  EXPECT_NE(own.find("NetInit 20180822"), std::string::npos);
  EXPECT_NE(own.find("PostNetEvent: OnLoginResult Success userid=4242"), std::string::npos);
  EXPECT_NE(kit.find("__RunReadWrite begin"), std::string::npos);
  for (const std::string& secret : {std::string("pw-1"), std::string("sess-token-7f3a")}) {
    EXPECT_EQ(own.find(secret), std::string::npos) << secret;
    EXPECT_EQ(kit.find(secret), std::string::npos) << secret;
  }
}

// A body larger than the socket takes at once: what the sending thread
// cannot write, the link's thread writes; a task queued behind it goes out
// after it, and both answers come back whole and in order.
TEST_F(LinkTest, ALargeTaskAndOneQueuedBehindItGoOutWholeAndInOrder) {
  script_.replies[CmdId(3, 8)] = "small";
  gate_->SetScript(script_);
  Init();
  LogIn();
  const std::string big((4 << 20) + 4096, 'q');  // beyond the largest TCP send buffer
  const int first = Lib().NetSendTask(3, 7, big.data(), static_cast<int>(big.size()), "big", 1);
  const int second = Lib().NetSendTask(3, 8, "tail", 4, "tail", 2);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Ciphering and checking 4 MiB on both sides takes seconds on a loaded
  // machine: the bound is for a lost task, not a speed check.
  ASSERT_TRUE(events_.WaitCount(kOnTaskResponse, 2, 60000));
  const std::vector<NetEvent> answers = events_.Of(kOnTaskResponse);
  EXPECT_EQ(answers[0].taskid, first);
  EXPECT_EQ(answers[0].data, "world");
  EXPECT_EQ(answers[1].taskid, second);
  EXPECT_EQ(answers[1].data, "small");
  std::vector<std::string> plains;
  for (const LongLinkPacket& p : gate_->Packets())
    if (p.module == 3) plains.push_back(p.plain);
  ASSERT_EQ(plains.size(), 2u);
  EXPECT_TRUE(plains[0] == big) << "the large body arrived altered, " << plains[0].size() << " bytes";
  EXPECT_EQ(plains[1], "tail");
  EXPECT_TRUE(events_.Of(kOnTaskFail).empty());
}

// An answered task's time-out is dropped; an unanswered task started after
// it times out although the kit's queue thread sleeps until the dropped one
// was due, and it ends only with the time-out.
TEST_F(LinkTest, AnUnansweredTaskTimesOutAndAnAnsweredOneDoesNot) {
  std::string timings = kTimings;
  timings.replace(timings.find("task_timeout=20000"), 18, "task_timeout=400");
  Init(timings);
  LogIn();
  RoundTrip();
  const int unanswered = Lib().NetSendTask(3, 9, "void", 4, "lost", 9);
  ASSERT_GT(unanswered, 0);
  ASSERT_TRUE(events_.WaitCount(kOnTaskFail, 1));
  const std::vector<NetEvent> fails = events_.Of(kOnTaskFail);
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0].taskid, unanswered);
  EXPECT_EQ(fails[0].err_type, 9);        // the kit ended it
  EXPECT_EQ(fails[0].err_code, -20001);  // by its time-out
  EXPECT_EQ(fails[0].user_data, "lost");
  EXPECT_EQ(events_.Of(kOnTaskResponse).size(), 1u);
}

TEST_F(LinkTest, EveryFailedLoginResult) {
  Init();
  struct Row {
    const char* name;
    void (*edit)(LoginServerScript&);
    LoginResult expected;
  } rows[] = {
      {"user_err", [](LoginServerScript& s) { s.step2_result = "user_err"; }, LoginResult_AccountError},
      {"token_err", [](LoginServerScript& s) { s.step3_result = "token_err"; }, LoginResult_AccountError},
      {"identity_err", [](LoginServerScript& s) { s.step2_result = "identity_err"; },
       LoginResult_IdentityError},
      {"refuse", [](LoginServerScript& s) { s.step1_result = "refuse"; }, LoginResult_Refused},
      {"service_err", [](LoginServerScript& s) { s.step3_result = "service_err"; }, LoginResult_Refused},
      {"closed", [](LoginServerScript& s) { s.close_at_command = 2; }, LoginResult_NetError},
      {"cancelled", [](LoginServerScript& s) {
         s.on_request = [](uint16_t command) {
           if (command == 1) Lib().NetCancelLogin();
         };
       }, LoginResult_Canceled},
  };
  size_t n = 0;
  for (const Row& row : rows) {
    LoginServerScript script;
    row.edit(script);
    login_.SetScript(script);
    Lib().NetLogin("alice", "pw-1");
    ASSERT_TRUE(events_.WaitCount(kOnLoginResult, ++n)) << row.name;
    const NetEvent result = events_.Of(kOnLoginResult).back();
    EXPECT_EQ(result.value, row.expected) << row.name;
    EXPECT_EQ(result.n1, 0) << row.name;
    EXPECT_NE(result.thread, std::this_thread::get_id()) << row.name;
  }
  EXPECT_EQ(gate_->accepted(), 0);  // no long link without a login
}

TEST_F(LinkTest, NoLoginServerAddressIsANetError) {
  Init(kTimings, /*with_login_server=*/false);
  Lib().NetLogin("alice", "pw-1");
  ASSERT_TRUE(events_.WaitCount(kOnLoginResult, 1));
  EXPECT_EQ(events_.Of(kOnLoginResult)[0].value, LoginResult_NetError);
  EXPECT_NE(OwnLog().find("WirraManager::LoginProc while wait_msec=100"), std::string::npos);
}

// A cache far larger than any is not read: NetInit goes on without a cached
// configuration, so a login finds no server.
TEST_F(LinkTest, ACacheFarLargerThanAnyIsNotRead) {
  cache_bytes_ = 100 << 20;
  Init();
  EXPECT_STREQ(Lib().NetQueryWebConfig("login_server", "ip"), "");
  EXPECT_TRUE(WaitOwnLog("WebConfigStores::LoadCache larger than 4194304 bytes, no cached configuration"));
  Lib().NetLogin("alice", "pw-1");
  ASSERT_TRUE(events_.WaitCount(kOnLoginResult, 1));
  EXPECT_EQ(events_.Of(kOnLoginResult)[0].value, LoginResult_NetError);
}

TEST_F(LinkTest, ReconnectsAfterADropAndReportsTheLoginOnce) {
  Init();
  LogIn();
  gate_->DropAll();
  ASSERT_TRUE(gate_->WaitFor([](const std::vector<LongLinkPacket>& packets) {
    for (const LongLinkPacket& p : packets)
      if (p.connection == 2 && p.cmd == 8) return true;
    return false;
  }));
  RoundTrip();  // after the second identify's answer
  EXPECT_GE(gate_->identify_answers(), 2);
  EXPECT_EQ(events_.Of(kOnLoginResult).size(), 1u);
  EXPECT_EQ(Statuses(events_),
            (std::vector<int>{NetworkStatus_Connecting, NetworkStatus_Connected,
                              NetworkStatus_Connecting, NetworkStatus_Connected}));
}

TEST_F(LinkTest, ConnectsThroughTheNextAddressWhenTheFirstIsSilent) {
  zv_test::SilentPort silent;
  TestLongLinkServer second(*key_, "127.0.0.2", silent.port());
  second.SetScript(script_);
  gate_ip_ = "127.0.0.1;127.0.0.2";
  gate_port_ = silent.port();
  Init("connect_interval=150,connect_timeout=3000,login_wait_step=20");
  LogIn();
  EXPECT_EQ(second.accepted(), 1);
  EXPECT_EQ(gate_->accepted(), 0);
  // The first address was still trying when the second won.
  EXPECT_NE(KitLog().find("network report type:4 err:10060 ip:127.0.0.1"), std::string::npos)
      << KitLog();
}

// A task ends with the link's failure: the server drops the connection
// (4, -10090), sends bytes that are no packet (6, -10504), there is no
// address to connect to (3, -10606) or no connection after every attempt
// (4, -10087).
TEST_F(LinkTest, ATaskEndsWithTheFailureOfItsLink) {
  script_.drop_on.insert(CmdId(3, 8));
  gate_->SetScript(script_);
  const uint16_t refused = zv_test::RefusedPort();
  const struct {
    const char* name;
    std::string gate_ip;
    uint16_t gate_port;  // 0: gate_'s
    uint16_t cmd;        // 8 makes the server drop the link; 9 is not answered
    bool garbage;        // the server answers the task with bytes that are no packet
    int err_type, err_code;
  } rows[] = {
      {"dropped", "127.0.0.1", 0, 8, false, 4, -10090},
      {"undecodable", "127.0.0.1", 0, 9, true, 6, -10504},
      {"no address", "", 0, 9, false, 3, -10606},
      {"no connection", "127.0.0.1", refused, 9, false, 4, -10087},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gate_ip_ = row.gate_ip;
    gate_port_ = row.gate_port;
    const size_t fails = events_.Of(kOnTaskFail).size();
    Init();
    const bool reachable = !row.gate_ip.empty() && row.gate_port == 0;
    if (reachable) {
      ASSERT_NO_FATAL_FAILURE(LogIn(events_.Of(kOnLoginResult).size()));
    } else {
      ASSERT_NO_FATAL_FAILURE(LogInWithoutLink());
    }
    const int id = Lib().NetSendTask(3, row.cmd, "x", 1, "ud-2", 5);
    ASSERT_GT(id, 0);
    if (row.garbage) {
      ASSERT_TRUE(gate_->WaitFor([&](const std::vector<LongLinkPacket>& packets) {
        for (const LongLinkPacket& p : packets)
          if (p.seq == static_cast<uint32_t>(id)) return true;
        return false;
      }));
      ASSERT_TRUE(gate_->SendRaw(std::string(16, '\x11')));
    }
    ASSERT_TRUE(events_.WaitCount(kOnTaskFail, fails + 1));
    const NetEvent fail = events_.Of(kOnTaskFail).back();
    EXPECT_EQ(fail.taskid, id);
    EXPECT_EQ(fail.module, 3);
    EXPECT_EQ(fail.cmd, row.cmd);
    EXPECT_EQ(fail.err_type, row.err_type);
    EXPECT_EQ(fail.err_code, row.err_code);
    EXPECT_EQ(fail.user_data, "ud-2");
    EXPECT_EQ(fail.user_int, 5);
    UnInit();
  }
}

int Probes(const std::vector<LongLinkPacket>& packets, int connection) {
  int n = 0;
  for (const LongLinkPacket& p : packets)
    if (p.connection == connection && p.module == 0 && p.cmd == 10) {
      EXPECT_EQ(p.seq, 0xFFFFFFFFu);
      EXPECT_EQ(p.body_length, 0u);
      ++n;
    }
  return n;
}

TEST_F(LinkTest, AnsweredKeepAliveProbesKeepTheLink) {
  Init("noop_interval=100,noop_timeout=5000,login_wait_step=20");
  LogIn();
  ASSERT_TRUE(gate_->WaitFor([&](const auto& packets) { return Probes(packets, 1) >= 3; }));
  EXPECT_EQ(gate_->accepted(), 1);
  EXPECT_EQ(gate_->closed_by_client(), 0);
}

// An unanswered probe ends the connection after its time-out: the usual one,
// or the shorter one when the interval before it ran late (its long time-out
// here would outlast the wait).
TEST_F(LinkTest, AnUnansweredProbeEndsTheConnectionAndTheLinkComesBack) {
  script_.answer_noop = false;
  const struct {
    const char* name;
    std::string timings;
  } rows[] = {
      {"on time", "noop_interval=600,noop_timeout=300,reconnect_after_drop=20,login_wait_step=20"},
      {"late", "noop_interval=600,noop_timeout=60000,noop_late_timeout=300,noop_late_after=1,"
               "reconnect_after_drop=20,login_wait_step=20"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gate_ = std::make_unique<TestLongLinkServer>(*key_);
    gate_->SetScript(script_);
    kit_log_.Mark();
    const size_t results = events_.Of(kOnLoginResult).size();
    Init(row.timings);
    Lib().NetLogin("alice", "pw-1");
    ASSERT_TRUE(gate_->WaitClosedByClient(1));
    ASSERT_TRUE(gate_->WaitFor([](const auto& packets) {
      for (const LongLinkPacket& p : packets)
        if (p.connection == 2 && p.cmd == 8) return true;
      return false;
    }));
    EXPECT_NE(KitLog().find("noop timeout"), std::string::npos);
    EXPECT_LE(events_.Of(kOnLoginResult).size(), results + 1);
    UnInit();
  }
}

TEST_F(LinkTest, AnUnansweredIdentifyEndsTheConnection) {
  script_.answer_identify = false;
  gate_->SetScript(script_);
  Init("noop_interval=60000,noop_timeout=100,reconnect_after_drop=5000,login_wait_step=20");
  Lib().NetLogin("alice", "pw-1");
  ASSERT_TRUE(gate_->WaitClosedByClient(1));
  // The identify went twice: at the head of the queue and as the first probe.
  int identifies = 0;
  for (const LongLinkPacket& p : gate_->Packets())
    if (p.connection == 1 && p.cmd == 8) ++identifies;
  EXPECT_EQ(identifies, 2);
  EXPECT_NE(KitLog().find("noop timeout"), std::string::npos);
  EXPECT_TRUE(events_.Of(kOnLoginResult).empty());
}

TEST_F(LinkTest, IdentifyRefusedPostsNoLoginResult) {
  script_.identify_result = "refuse";
  gate_->SetScript(script_);
  Init();
  Lib().NetLogin("alice", "pw-1");
  // Logged in at the login server; the link's answer posts nothing.
  ASSERT_TRUE(gate_->WaitFor([](const auto& packets) { return !packets.empty(); }));
  RoundTrip();
  EXPECT_TRUE(events_.Of(kOnLoginResult).empty());
  // A disconnect push on a link whose identify was refused ends the session
  // all the same.
  ASSERT_TRUE(gate_->PushDisconnect("kick_out", "x"));
  ASSERT_TRUE(events_.WaitCount(kOnLogOut, 1));
  EXPECT_EQ(events_.Of(kOnLogOut)[0].value, LogoutReason_KickOut);
  EXPECT_EQ(Lib().NetSendTask(3, 7, "x", 1, "", 0), 0);
  EXPECT_TRUE(events_.Of(kOnLoginResult).empty());
}

TEST_F(LinkTest, DisconnectPushEndsTheSessionWithItsReason) {
  Init();
  struct Row {
    std::string reason;
    LogoutReason expected;
  } rows[] = {
      {"logout", LogoutReason_Logout},
      {"session_lost", LogoutReason_SessionLost},
      {"someone_login", LogoutReason_SomeoneLogin},
      {"kick_out", LogoutReason_KickOut},
      {"password_modify", LogoutReason_PasswordModify},
      {"", LogoutReason_SessionLost},
      {"kick_out_and_more__", LogoutReason_SessionLost},  // 19 bytes
      {std::string(20, 'k'), LogoutReason_SessionLost},    // too long: read as empty
  };
  size_t n = 0;
  for (const Row& row : rows) {
    LogIn(n);
    ASSERT_TRUE(gate_->PushDisconnect(row.reason, "bye"));
    ASSERT_TRUE(events_.WaitCount(kOnLogOut, ++n)) << row.reason;
    EXPECT_EQ(events_.Of(kOnLogOut).back().value, row.expected) << row.reason;
    // The session is over before the host hears of it.
    EXPECT_EQ(Lib().NetSendTask(3, 7, "x", 1, "", 0), 0) << row.reason;
    EXPECT_STREQ(Lib().NetGetSessionKey(), "") << row.reason;
  }
}

// A kick that comes before the identify answer ends the session too. The
// kit hands the answer on at once and the push through its queue, so the
// login may be reported first, but never after the logout (the reset has
// ended the link's thread when the logout is posted).
TEST_F(LinkTest, DisconnectPushBeforeTheIdentifyAnswerEndsTheSession) {
  script_.before_identify_answer.push_back(
      BuildLongLinkPacket(0, 255, 0, 0x01, List({"kick_out", "early"})));
  gate_->SetScript(script_);
  Init();
  Lib().NetLogin("alice", "pw-1");
  ASSERT_TRUE(events_.WaitCount(kOnLogOut, 1));
  EXPECT_EQ(events_.Of(kOnLogOut)[0].value, LogoutReason_KickOut);
  EXPECT_EQ(Lib().NetSendTask(3, 7, "x", 1, "", 0), 0);
  EXPECT_STREQ(Lib().NetGetSessionKey(), "");
  const std::vector<NetEvent> events = events_.Events();
  bool logged_out = false;
  for (const NetEvent& e : events) {
    logged_out = logged_out || e.slot == kOnLogOut;
    if (e.slot == kOnLoginResult) {
      EXPECT_FALSE(logged_out);
      EXPECT_EQ(e.value, LoginResult_Ok);
      EXPECT_EQ(e.n1, 4242);
    }
  }
}

TEST_F(LinkTest, LogoutAsksTheServer) {
  Init();
  LogIn();
  const int id = Lib().NetLogout();
  EXPECT_GT(id, 0);
  ASSERT_TRUE(gate_->WaitFor([&](const auto& packets) {
    for (const LongLinkPacket& p : packets)
      if (p.module == 0 && p.cmd == 9 && p.seq == static_cast<uint32_t>(id) && p.body_length == 0)
        return true;
    return false;
  }));
  ASSERT_TRUE(gate_->PushDisconnect("logout", ""));
  ASSERT_TRUE(events_.WaitCount(kOnLogOut, 1));
  EXPECT_EQ(events_.Of(kOnLogOut)[0].value, LogoutReason_Logout);
  EXPECT_TRUE(events_.Of(kOnTaskFail).empty());  // the send-only task ended without an error
}

TEST_F(LinkTest, ShortLinkTasksAnswerAndFail) {
  zv_test::HttpFaultServer web;
  zv_test::HttpRoute route;
  route.path = "/api/echo";
  route.body = "pong";
  web.AddRoute(route);
  ASSERT_TRUE(web.Start());
  web_api_port_ = web.port();
  Init();
  EXPECT_EQ(Lib().NetSendHttpTask(nullptr, "/api/echo", "q=1", "", 0), 0);  // not logged in
  LogIn();

  const int id = Lib().NetSendHttpTask(nullptr, "/api/echo", "q=1", "ud-3", 4);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(events_.WaitCount(kOnHttpTaskResponse, 1));
  const NetEvent answer = events_.Of(kOnHttpTaskResponse)[0];
  EXPECT_EQ(answer.taskid, id);
  EXPECT_EQ(answer.a, "");  // no host: the web-API address of the configuration
  EXPECT_EQ(answer.b, "/api/echo");
  EXPECT_EQ(answer.data, "pong");
  EXPECT_EQ(answer.user_data, "ud-3");
  EXPECT_EQ(answer.user_int, 4);
  const auto requests = web.Requests("/api/echo");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "q=1");  // as given: short-link bodies are not enciphered

  const int missing = Lib().NetSendHttpTask("127.0.0.1", "/api/missing", "", "", 9);
  ASSERT_TRUE(events_.WaitCount(kOnHttpTaskFail, 1));
  const NetEvent fail = events_.Of(kOnHttpTaskFail)[0];
  EXPECT_EQ(fail.taskid, missing);
  EXPECT_EQ(fail.a, "127.0.0.1");
  EXPECT_EQ(fail.b, "/api/missing");
  EXPECT_EQ(fail.err_type, 5);
  EXPECT_EQ(fail.err_code, 404);
  EXPECT_EQ(fail.user_int, 9);
  EXPECT_EQ(Lib().NetSendHttpTask(nullptr, nullptr, "x", "", 0), 0);  // no cgi
}

TEST_F(LinkTest, UnInitStopsEverythingWithinASecond) {
  Init();
  LogIn();
  ASSERT_GT(Lib().NetSendTask(3, 99, "never answered", 14, "", 0), 0);
  ASSERT_TRUE(gate_->WaitFor([](const auto& packets) {
    for (const LongLinkPacket& p : packets)
      if (p.cmd == 99) return true;
    return false;
  }));
  const auto start = std::chrono::steady_clock::now();
  UnInit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kShortOfAnyTimeOut);
  const size_t at_return = events_.size();
  ASSERT_TRUE(gate_->WaitClosedByClient(1));
  EXPECT_EQ(events_.size(), at_return);
  EXPECT_TRUE(events_.Of(kOnTaskFail).empty());  // the open task ended without reaching the host
  EXPECT_EQ(Lib().NetSendTask(3, 7, "x", 1, "", 0), 0);  // the session ended with it
}

TEST_F(LinkTest, UnInitCutsARunningLogin) {
  LoginServerScript script;
  script.silent_at_command = 3;  // the login waits for its third answer
  login_.SetScript(script);
  Init();
  Lib().NetLogin("alice", "pw-1");
  ASSERT_TRUE(WaitUntil([&] { return login_.Requests().size() >= 3; }));
  ASSERT_EQ(login_.Requests().size(), 3u);
  const auto start = std::chrono::steady_clock::now();
  UnInit();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kShortOfAnyTimeOut);
  EXPECT_TRUE(events_.Events().empty());
  EXPECT_EQ(gate_->accepted(), 0);
}

TEST_F(LinkTest, InitAndUnInitAgainWorkAndLeaveNoThread) {
  const size_t threads = ThreadCount();
  Init();
  LogIn();
  UnInit();
  Init();
  LogIn(1);
  RoundTrip();
  UnInit();
  EXPECT_EQ(ThreadCount(), threads);
}

TEST_F(LinkTest, UnInitFromInsideAnEventReturnsAndSilencesTheLibrary) {
  Init();
  events_.OnNext(kOnServerPush, [this] { UnInit(); });
  LogIn();
  ASSERT_TRUE(gate_->Push(5, 6, "last"));
  ASSERT_TRUE(gate_->WaitClosedByClient(1));
  ASSERT_TRUE(events_.WaitCount(kOnServerPush, 1));
  EXPECT_EQ(events_.Of(kOnServerPush)[0].data, "last");
  // A new session runs as before, while the stopped kit's thread ends on its
  // own; the library's end joins what is left of it.
  Init();
  LogIn(1);
  RoundTrip();
}

// NetUnInit from inside the login result, which the long link's own thread
// reports from inside the identify answer: the kit is freed while that
// thread is still inside it, and the thread goes on in the link's loop once
// back (the sanitizer build checks that it touches no freed memory). Then a
// new session, and the library's end joins what is left.
TEST_F(LinkTest, UnInitFromInsideTheLinksThreadReturnsAndANewSessionRuns) {
  Init();
  std::string thread_name;
  events_.OnNext(kOnLoginResult, [&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    thread_name = name;
    UnInit();
  });
  LogIn();
  EXPECT_EQ(thread_name, "netkit-longlink");
  ASSERT_TRUE(gate_->WaitClosedByClient(1));
  EXPECT_EQ(events_.Of(kOnLoginResult).size(), 1u);
  Init();
  LogIn(1);
  RoundTrip();
}

// The same, then the process ends at once with the new session up: the
// library's end stops it and joins the first kit's thread, which may still
// be finishing, and nothing is left over (the sanitizer build checks the
// memory and the leaks at exit).
TEST_F(LinkTest, ExitRightAfterAnUnInitFromInsideTheLinksThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Init();
        events_.OnNext(kOnLoginResult, [this] { UnInit(); });
        LogIn();
        Init();
        LogIn(1);
        std::exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

// ---- Web configuration, downloads and uploads through the exports ----

std::string ConfigText(const std::string& version) {
  return "[config]\r\nschool_update_date=901\r\n[pc_update]\r\nversion=" + version +
         "\r\ndownload_url=http://d/x.exe\r\nfilesize=1234\r\ncheck_url=http://c/\r\n";
}

// Today's month * 100 + day, as the school grade compares it.
int TodayMonthDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_mon + 1) * 100 + local.tm_mday;
}

int ThisYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

// The web configuration is fetched, applied and cached; it brings the URL
// and API tables again only when it names other versions than the held
// ones, and an error page in their place leaves the held ones; the student
// section is a student's, and the school grade turns on its change date.
TEST_F(LinkTest, WebConfigurationIsFetchedAppliedAndCached) {
  const struct {
    const char* name;
    const char* identity;
    const char* held;         // the cached tables' versions
    const char* api_version;  // what the configuration names for the API table
    int change_date;          // [config] school_update_date
    bool fetched;             // the tables are fetched
    const char* version;      // the update section's version
    int tables_status;        // of the tables' replies
  } rows[] = {
      {"held versions", "Student", "7", "", 101, false, "5.0.1", 200},
      {"new versions", "student", "6", "7", 1231, true, "5.0.2", 200},
      {"change date after the year's last day", "teacher", "7", "", 1300, false, "5.0.1", 200},
      {"new versions, the tables answer 404", "teacher", "6", "7", 101, true, "5.0.1", 404},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    zv_test::HttpFaultServer web;
    ASSERT_TRUE(web.Start());
    web.AddRoute(zv_test::HttpRoute::Body(
        "/cfg", "[config]\r\nschool_update_date=" + std::to_string(row.change_date) +
                    "\r\n[pc_update]\r\nversion=5.0.1\r\ndownload_url=http://d/x.exe\r\n"
                    "filesize=1234\r\ncheck_url=http://c/\r\n[pc_update_student]\r\n"
                    "version=5.0.2\r\ndownload_url=http://d/s.exe\r\nfilesize=99\r\n"
                    "check_url=http://cs/\r\n[urls]\r\nversion=7\r\nfile=" +
                    web.Url("/urls") + "\r\n[api]\r\nversion=" + row.api_version +
                    "\r\nfile=" + web.Url("/api") + "\r\n"));
    zv_test::HttpRoute urls =
        zv_test::HttpRoute::Body("/urls", "[base]\r\nversion=7\r\n[page]\r\nhome=new\r\n");
    zv_test::HttpRoute api =
        zv_test::HttpRoute::Body("/api", "[base]\r\nversion=7\r\n[user]\r\nlogin=new\r\n");
    urls.status = api.status = row.tables_status;
    web.AddRoute(urls);
    web.AddRoute(api);
    config_url_ = web.Url("/cfg");
    limit_identity_ = row.identity;
    cache_tail_ = std::string("***WEBURLS-BEGIN***\r\n[base]\r\nversion=") + row.held +
                  "\r\n[page]\r\nhome=old\r\n\r\n***WEBURLS-END***\r\n"
                  "***WEBAPI-BEGIN***\r\n[base]\r\nversion=" + row.held +
                  "\r\n[user]\r\nlogin=old\r\n\r\n***WEBAPI-END***";
    own_log_.Mark();
    const size_t infos = events_.Of(kOnGetVersionInfo).size();
    Init();
    ASSERT_TRUE(events_.WaitCount(kOnGetVersionInfo, infos + 1));
    const NetEvent info = events_.Of(kOnGetVersionInfo).back();
    const bool student = std::string(row.identity) == "student";
    EXPECT_EQ(info.a, row.version);
    EXPECT_EQ(info.b, student ? "http://d/s.exe" : "http://d/x.exe");
    EXPECT_EQ(info.value, student ? 99 : 1234);
    EXPECT_EQ(info.c, student ? "http://cs/" : "http://c/");
    EXPECT_STREQ(Lib().NetQueryWebConfig("pc_update", "version"), "5.0.1");
    EXPECT_NE(ReadFile(CachePath()).find("version=5.0.1"), std::string::npos);

    // The tables' fetches are asked for before the version event.
    const std::string own = OwnLog();
    EXPECT_EQ(own.find("download_type=web_urls") != std::string::npos, row.fetched);
    EXPECT_EQ(own.find("download_type=web_api") != std::string::npos, row.fetched);
    const char* table = row.fetched && row.tables_status == 200 ? "new" : "old";
    if (row.fetched) {
      // Both tables' replies have been handed over; NetUnInit below waits
      // for what follows.
      EXPECT_TRUE(WaitOwnLog("OnDownloadWebConfig download_type=web_urls"));
      EXPECT_TRUE(WaitOwnLog("OnDownloadWebConfig download_type=web_api"));
    }
    EXPECT_TRUE(WaitUntil([&] { return std::string(Lib().NetQueryWebUrl("page", "home")) == table; }))
        << Lib().NetQueryWebUrl("page", "home");
    EXPECT_TRUE(WaitUntil([&] { return std::string(Lib().NetQueryWebApi("user", "login")) == table; }))
        << Lib().NetQueryWebApi("user", "login");
    EXPECT_STREQ(Lib().NetQueryWebUrl("page", "absent"), "");

    // Entered a year ago: in the second school year once the change date
    // has passed this year, in the first before it.
    const int years = TodayMonthDay() >= row.change_date ? 2 : 1;
    EXPECT_EQ(Lib().NetGetSchoolGrade(1, ThisYear() - 1), years);
    EXPECT_EQ(Lib().NetGetSchoolGrade(2, ThisYear() - 1), 6 + years);
    EXPECT_EQ(Lib().NetGetSchoolGrade(3, ThisYear() - 1), 10 + years);
    EXPECT_EQ(Lib().NetGetSchoolGrade(4, ThisYear() - 1), 0);
    UnInit();
    EXPECT_STREQ(Lib().NetQueryWebUrl("page", "home"), table);
    EXPECT_STREQ(Lib().NetQueryWebApi("user", "login"), table);
    const std::string cached = ReadFile(CachePath());
    EXPECT_NE(cached.find(std::string("home=") + table), std::string::npos) << cached;
    EXPECT_NE(cached.find(std::string("login=") + table), std::string::npos) << cached;
  }
}

// The phone check waits for the login server's address, then asks that
// server; without an address it gives up with 0.
TEST_F(LinkTest, PhoneCheckThroughTheExport) {
  LoginServerScript script;
  script.account_replies[10] = {"ok", "3"};
  login_.SetScript(script);
  for (const bool with_address : {false, true}) {
    SCOPED_TRACE(with_address ? "address" : "no address");
    Init(std::string(kTimings) + ",phone_wait_total=100", with_address);
    EXPECT_EQ(Lib().NetCheckMobilePhoneAvailable("13800000000", 7), with_address ? 3 : 0);
    UnInit();
  }
  const auto requests = login_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].command, 10);
  EXPECT_EQ(requests[0].fields, (std::vector<std::string>{"13800000000", "7"}));
}

// A reply that is not a 2xx, or a page that is not a configuration, leaves
// the stores and the cache file with the last good text, and no version
// event follows.
TEST_F(LinkTest, AWebConfigurationThatFailsItsCheckIsNotTaken) {
  struct Row {
    const char* name;
    int status;
    std::string body;
  };
  for (const Row& row : {Row{"404", 404, ConfigText("6.6.6")},
                         Row{"html", 200, "<html>\r\n[a]\r\nb=c\r\n</html>\r\n"}}) {
    SCOPED_TRACE(row.name);
    zv_test::HttpFaultServer web;
    zv_test::HttpRoute route;
    route.path = "/cfg";
    route.status = row.status;
    route.body = row.body;
    web.AddRoute(route);
    ASSERT_TRUE(web.Start());
    config_url_ = web.Url("/cfg");
    own_log_.Mark();
    Init();
    const std::string cached = ReadFile(CachePath());
    ASSERT_TRUE(WaitOwnLog("OnDownloadWebConfig text rejected, download_type=web_config"));
    EXPECT_EQ(ReadFile(CachePath()), cached);
    EXPECT_STREQ(Lib().NetQueryWebConfig("pc_update", "version"), "");
    EXPECT_STREQ(Lib().NetQueryWebConfig("login_server", "ip"), "127.0.0.1");
    EXPECT_TRUE(events_.Of(kOnGetVersionInfo).empty());
    UnInit();
  }
}

// Downloads and pages report to the observer NetInit was given, also when
// they are asked for after NetUnInit.
TEST_F(LinkTest, DownloadsAndPagesThroughTheExports) {
  const std::string data = zv_test::RandomBytes(300 * 1024 + 7, 31);
  for (const bool after_uninit : {false, true}) {
    SCOPED_TRACE(after_uninit ? "after NetUnInit" : "initialised");
    zv_test::HttpFaultServer web;
    zv_test::HttpRoute file;
    file.path = "/files/a.bin";
    file.body = data;
    web.AddRoute(file);
    zv_test::HttpRoute page;
    page.path = "/page";
    page.body = "page text";
    web.AddRoute(page);
    zv_test::HttpRoute gone;
    gone.path = "/gone";
    gone.status = 404;
    gone.body = "<html>the server's own 404 page</html>";
    web.AddRoute(gone);
    zv_test::HttpRoute cut = zv_test::HttpRoute::Body("/cut", "a page cut short");
    cut.cut_after = 6;
    web.AddRoute(cut);
    ASSERT_TRUE(web.Start());
    Init();
    if (after_uninit) UnInit();
    // This row's events of a slot, and a wait for n of them.
    const size_t base = events_.size();
    auto of = [&](int slot) {
      const std::vector<NetEvent> all = events_.Events();
      std::vector<NetEvent> out;
      for (size_t i = base; i < all.size(); ++i)
        if (all[i].slot == slot) out.push_back(all[i]);
      return out;
    };
    auto wait = [&](int slot, size_t n) {
      return events_.WaitFor([&](const std::vector<NetEvent>& all) {
        size_t count = 0;
        for (size_t i = base; i < all.size(); ++i) count += all[i].slot == slot ? 1 : 0;
        return count >= n;
      });
    };

    // A file: its size, progress, then the whole file at the target.
    const std::string target = dir_.File(after_uninit ? "b.bin" : "a.bin");
    const std::string url = web.Url("/files/a.bin");
    const int id =
        Lib().NetDownloadWebFile(url.c_str(), "ignored=1", target.c_str(), 0, "ud-d", 6);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(wait(kOnDownloadFileFinish, 1));
    const NetEvent begin = of(kOnDownloadFileBegin).at(0);
    EXPECT_EQ(begin.taskid, id);
    EXPECT_EQ(begin.a, url);
    EXPECT_EQ(begin.b, target);
    EXPECT_EQ(begin.n1, static_cast<int64_t>(data.size()));
    EXPECT_EQ(begin.user_data, "ud-d");
    EXPECT_EQ(begin.user_int, 6);
    const std::vector<NetEvent> progress = of(kOnDownloadProcess);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().n2, static_cast<int64_t>(data.size()));
    const NetEvent done = of(kOnDownloadFileFinish)[0];
    EXPECT_EQ(done.taskid, id);
    EXPECT_EQ(done.b, target);
    EXPECT_TRUE(ReadFile(target) == data);
    for (const zv_test::HttpRequest& r : web.Requests("/files/a.bin"))
      EXPECT_NE(r.method, "POST");

    // Pages: a GET without post data (an empty text too), a POST with it.
    const std::string page_url = web.Url("/page");
    const int get = Lib().NetGetWebPage(page_url.c_str(), "", "ud-p", 8);
    ASSERT_TRUE(wait(kOnGetTextFinish, 1));
    const int post = Lib().NetGetWebPage(page_url.c_str(), "k=v", "ud-q", 9);
    ASSERT_TRUE(wait(kOnGetTextFinish, 2));
    const std::vector<NetEvent> texts = of(kOnGetTextFinish);
    EXPECT_EQ(texts[0].taskid, get);
    EXPECT_EQ(texts[0].a, page_url);
    EXPECT_EQ(texts[0].data, "page text");
    EXPECT_EQ(texts[0].user_data, "ud-p");
    EXPECT_EQ(texts[1].taskid, post);
    EXPECT_EQ(texts[1].user_int, 9);
    const auto requests = web.Requests("/page");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, "k=v");

    // The server's error page is the page; a transfer cut short fails.
    const std::string missing = web.Url("/gone");
    const int error_page = Lib().NetGetWebPage(missing.c_str(), nullptr, "ud-g", 10);
    ASSERT_TRUE(wait(kOnGetTextFinish, 3));
    EXPECT_EQ(of(kOnGetTextFinish)[2].taskid, error_page);
    EXPECT_EQ(of(kOnGetTextFinish)[2].a, missing);
    EXPECT_EQ(of(kOnGetTextFinish)[2].data, gone.body);
    EXPECT_EQ(of(kOnGetTextFinish)[2].user_data, "ud-g");
    EXPECT_EQ(web.Requests("/gone").size(), 1u);
    const std::string broken = web.Url("/cut");
    const int lost = Lib().NetGetWebPage(broken.c_str(), nullptr, nullptr, 0);
    ASSERT_TRUE(wait(kOnGetTextFail, 1));
    EXPECT_EQ(of(kOnGetTextFail)[0].taskid, lost);
    EXPECT_EQ(of(kOnGetTextFail)[0].a, broken);
    EXPECT_EQ(of(kOnGetTextFail)[0].data, "curl error: 18");

    // The blocking fetch: cut to the buffer, the error page too; a failure
    // leaves it untouched.
    char out[64];
    std::memset(out, 'x', sizeof out);
    EXPECT_TRUE(Lib().NetGetWebPageBlock(page_url.c_str(), nullptr, out, 1));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(Lib().NetGetWebPageBlock(page_url.c_str(), nullptr, out, 5));
    EXPECT_STREQ(out, "page");
    EXPECT_TRUE(Lib().NetGetWebPageBlock(page_url.c_str(), "", out, sizeof out));
    EXPECT_STREQ(out, "page text");
    EXPECT_TRUE(Lib().NetGetWebPageBlock(missing.c_str(), nullptr, out, sizeof out));
    EXPECT_STREQ(out, gone.body.c_str());
    std::memset(out, 'x', sizeof out);
    EXPECT_FALSE(Lib().NetGetWebPageBlock(broken.c_str(), nullptr, out, sizeof out));
    EXPECT_EQ(out[0], 'x');
    if (!after_uninit) UnInit();
  }
}

TEST_F(LinkTest, CancelledDownloadReportsItsFailureBeforeTheCancelReturns) {
  zv_test::HttpFaultServer web;
  ServeStalledFile(web, 32);
  ASSERT_TRUE(web.Start());
  Init();
  EXPECT_FALSE(Lib().NetCancelDownload(987654));
  const std::string target = dir_.File("slow.bin");
  const int id = Lib().NetDownloadWebFile(web.Url("/slow.bin").c_str(), nullptr, target.c_str(),
                                          0, "", 0);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(events_.WaitCount(kOnDownloadFileBegin, 1));
  ASSERT_TRUE(Lib().NetCancelDownload(id));
  const std::vector<NetEvent> fails = events_.Of(kOnDownloadFileFail);
  ASSERT_EQ(fails.size(), 1u);
  EXPECT_EQ(fails[0].taskid, id);
  EXPECT_EQ(fails[0].data, "curl error: 23");
  EXPECT_FALSE(Lib().NetCancelDownload(id));
  EXPECT_TRUE(events_.Of(kOnDownloadFileFinish).empty());
}

TEST_F(LinkTest, UploadsThroughTheExports) {
  TestFileServer files;
  FileServerScript script;
  script.token = "sess-token-7f3a";  // the session's token from the login
  files.SetScript(script);
  file_port_ = files.port();
  Init();
  const std::string one = zv_test::RandomBytes(70000, 41);
  const std::string two = zv_test::RandomBytes(1000, 42);
  const std::string path_one = dir_.File("one.dat");
  const std::string path_two = dir_.File("two.dat");
  WriteFile(path_one, one);
  WriteFile(path_two, two);
  const std::string list = "[{\"restype\":3,\"filename\":\"" + path_one +
                           "\"},{\"restype\":\"4\",\"belongtype\":0,\"filename\":\"" + path_two +
                           "\"}]";
  EXPECT_EQ(Lib().NetUploadFile(list.c_str(), "ud-u", 5), 0);  // not logged in
  EXPECT_FALSE(Lib().NetCancelUpload(1, nullptr));
  LogIn();

  // Lists that make no task.
  for (const std::string& bad :
       {std::string("[]"), std::string("5"), std::string("not json"),
        "{\"restype\":0,\"filename\":\"" + path_one + "\"}",
        "[{\"restype\":3,\"filename\":\"" + path_one + "\"},{\"restype\":\"0\"}]",
        "{\"restype\":3,\"belongto\":4294967296,\"filename\":\"" + path_one + "\"}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Lib().NetUploadFile(bad.c_str(), "ud-u", 5), 0);
  }

  const int id = Lib().NetUploadFile(list.c_str(), "ud-u", 5);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(events_.WaitCount(kOnUploadAllFinish, 1));
  EXPECT_TRUE(files.Held(RefMd5Hex(one)) == one);
  EXPECT_TRUE(files.Held(RefMd5Hex(two)) == two);
  const std::vector<NetEvent> begins = events_.Of(kOnUploadBeginFile);
  ASSERT_EQ(begins.size(), 2u);
  EXPECT_EQ(begins[0].taskid, id);
  EXPECT_EQ(begins[0].a, path_one);
  EXPECT_EQ(begins[0].n1, 70000);
  EXPECT_EQ(begins[0].user_data, "ud-u");
  EXPECT_EQ(begins[0].user_int, 5);
  const std::vector<NetEvent> works = events_.Of(kOnUploadWork);
  ASSERT_FALSE(works.empty());
  EXPECT_EQ(works.back().a, path_two);
  EXPECT_EQ(works.back().n2, 1000);
  const std::vector<NetEvent> ends = events_.Of(kOnUploadEndFile);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].b, "9000000001");
  EXPECT_EQ(ends[1].b, "9000000002");
  const NetEvent all = events_.Of(kOnUploadAllFinish)[0];
  EXPECT_EQ(all.taskid, id);
  EXPECT_TRUE(all.flag);
  EXPECT_EQ(all.a, "9000000001;9000000002");
  EXPECT_EQ(all.user_data, "ud-u");
  EXPECT_TRUE(events_.Of(kOnUploadEndFileFail).empty());
  EXPECT_FALSE(Lib().NetCancelUpload(id + 100, nullptr));
}

// NetUnInit ends the running uploads and downloads, the disconnect push the
// uploads alone: every event of what they end comes before the call returns
// or the logout is posted. A download carries no session and goes on.
TEST_F(LinkTest, UnInitAndTheDisconnectPushStopTransfers) {
  zv_test::HttpFaultServer web;
  ServeStalledFile(web, 51);
  ASSERT_TRUE(web.Start());
  TestFileServer files(16 * 1024);
  std::string big;
  const std::string list = StalledUpload(files, 52, &big);
  const std::string url = web.Url("/slow.bin");

  for (const bool by_push : {false, true}) {
    SCOPED_TRACE(by_push ? "disconnect push" : "NetUnInit");
    const size_t finished = events_.Of(kOnUploadAllFinish).size();
    const size_t failed = events_.Of(kOnDownloadFileFail).size();
    const size_t works = events_.Of(kOnUploadWork).size();
    Init();
    LogIn(events_.Of(kOnLoginResult).size());
    const int download = Lib().NetDownloadWebFile(url.c_str(), nullptr,
                                                  dir_.File("slow.bin").c_str(), 0, "", 0);
    ASSERT_GT(download, 0);
    ASSERT_GT(Lib().NetUploadFile(list.c_str(), "", 0), 0);
    ASSERT_TRUE(events_.WaitCount(kOnDownloadFileBegin, failed + 1));
    ASSERT_TRUE(events_.WaitCount(kOnUploadWork, works + 1));
    const auto start = std::chrono::steady_clock::now();
    if (by_push) {
      ASSERT_TRUE(gate_->PushDisconnect("kick_out", "bye"));
      ASSERT_TRUE(events_.WaitCount(kOnLogOut, 1));
    } else {
      UnInit();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, kShortOfAnyTimeOut);
    const std::vector<NetEvent> events = events_.Events();
    size_t upload_end = 0, logout = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i].slot == kOnUploadAllFinish) upload_end = i;
      if (events[i].slot == kOnLogOut) logout = i;
    }
    EXPECT_EQ(events_.Of(kOnUploadAllFinish).size(), finished + 1);
    EXPECT_EQ(events_.Of(kOnUploadEndFileFail).size(), finished + 1);
    EXPECT_EQ(events_.Of(kOnUploadEndFileFail).back().a, big);
    EXPECT_LT(upload_end, logout);
    if (by_push) {
      EXPECT_EQ(events_.Of(kOnDownloadFileFail).size(), failed);
      EXPECT_TRUE(Lib().NetCancelDownload(download));  // still running
      EXPECT_EQ(events_.Of(kOnDownloadFileFail).size(), failed + 1);
      UnInit();
    } else {
      EXPECT_EQ(events_.Of(kOnDownloadFileFail).size(), failed + 1);
    }
  }
}

// With the log files written by flush threads, NetUnInit writes what they
// hold: every line up to its own is in the files when it returns.
TEST_F(LinkTest, NetUnInitWritesTheBufferedLogLines) {
  async_log_ = true;
  const size_t threads = ThreadCount();
  Init();
  LogIn();
  RoundTrip();
  UnInit();
  const std::string own = OwnLog(), kit = KitLog();
  EXPECT_NE(own.find("PostNetEvent: OnTaskResponse"), std::string::npos);
  EXPECT_NE(own.find("WirraManager::UnInit"), std::string::npos);
  EXPECT_NE(kit.find("__RunReadWrite begin"), std::string::npos);
  EXPECT_EQ(ThreadCount(), threads);  // the flush threads are joined
}

// NetUnInit from inside an upload event, alone and while the disconnect push
// resets the session on the kit's thread (which waits for the transfer
// threads): it returns, and no event follows its return.
TEST_F(LinkTest, UnInitFromInsideAnUploadEvent) {
  TestFileServer files(16 * 1024);
  std::string big;
  const std::string list = StalledUpload(files, 53, &big);

  for (const bool by_push : {false, true}) {
    SCOPED_TRACE(by_push ? "during the disconnect push" : "alone");
    Init();
    LogIn(events_.Of(kOnLoginResult).size());
    std::promise<size_t> returned;
    std::future<size_t> events_at_return = returned.get_future();
    events_.OnNext(kOnUploadWork, [&] {
      if (by_push) {
        const size_t log_start = OwnLog().size();
        gate_->PushDisconnect("kick_out", "bye");
        // The kit's thread has begun the reset.
        EXPECT_TRUE(WaitUntil(
            [&] { return OwnLog().find("WirraManager::Reset", log_start) != std::string::npos; }));
      }
      Lib().NetUnInit();
      returned.set_value(events_.size());
    });
    ASSERT_GT(Lib().NetUploadFile(list.c_str(), "", 0), 0);
    // A hang here is the fault: end the program rather than the test.
    if (events_at_return.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      std::fprintf(stderr, "NetUnInit inside an upload event did not return\n");
      std::abort();
    }
    const size_t at_return = events_at_return.get();
    UnInit();  // joins the upload's thread
    // Only the event the host was inside of is recorded after the return.
    EXPECT_EQ(events_.size(), at_return + 1);
    EXPECT_EQ(events_.Events().back().slot, kOnUploadWork);
  }
}

}  // namespace
}  // namespace wirra_test
