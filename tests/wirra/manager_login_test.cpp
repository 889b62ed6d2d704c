// The connection manager's login threads against the test login server on
// 127.0.0.1: one login attempt at a time on the one login client, also
// while the attempt still waits for the server's address.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_login_server.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra_host.h"

namespace wirra {
namespace {

size_t ThreadCount() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(ManagerLoginTest, ASecondLoginWhileTheFirstWaitsStartsNoSecondAttempt) {
  wirra_test::TestLoginServer server;
  wirra_test::LoginServerScript script;
  script.step3_result = "token_err";  // the attempt ends at the server: no long link
  server.SetScript(script);
  wirra_test::EventLog events;
  WirraManager& manager = WirraManager::Instance();
  manager.Init("", "", &events, "3.1.0", "machine-x", "");
  manager.SetLoginWait({20, 60000});

  // Both calls come before the login server's address is known. Two
  // attempts on the one client would both reach it: the second finds the
  // first running, cuts its connection and reports a refusal of its own.
  const size_t threads = ThreadCount();
  manager.Login("alice", "pw-1", 0, 0);
  manager.Login("bob", "pw-2", 0, 0);
  EXPECT_EQ(ThreadCount(), threads + 1);

  manager.OnDownloadWebConfig(
      "[login_server]\r\nip=127.0.0.1\r\nport=" + std::to_string(server.port()) + "\r\n",
      WirraManager::WebConfigKind::kWebConfig);
  ASSERT_TRUE(events.WaitCount(wirra_test::kOnLoginResult, 1));
  manager.StopLogin();  // every login thread has ended
  const auto results = events.Of(wirra_test::kOnLoginResult);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].value, LoginResult_AccountError);
  EXPECT_EQ(server.connections(), 1);
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].fields.at(0), "alice");

  manager.UnInit();
  manager.Init("", "", nullptr, "", "", "");
}

}  // namespace
}  // namespace wirra
