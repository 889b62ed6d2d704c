// The system's own hosts, as the manager tells them from the web
// configuration, the URLs it is downloaded from and appconfig.xml: only these
// are handed a session's userid and key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_layer/talvo/session/conn_manager.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "talvo/test_home.h"

namespace talvo_test {
namespace {

TEST(OwnHosts, OnlyHostsTheConfigurationNames) {
  test_support::TempDir dir("own-hosts");
  const std::string app_config = dir / "appconfig.xml";
  ASSERT_TRUE(zv_test::WriteFile(app_config,
                                 "<config><hosts><login url=\"udp://login.example:9000\"/>"
                                 "<update url=\"http://Update.Example/ver\"/><file/></hosts></config>"));
  talvo::CUdpSvrConnManager manager({"http://config.example:8080/webconfig.txt"}, app_config);
  ASSERT_TRUE(manager.ParseWebUrls(
      "[update]\npc_client_version=3.1.0\n"
      "[url]\nhost=web.example\nhomepage=https://home.example/index.html\n"
      "[app_servers]\nlogin_server=10.0.0.1:8000;srv.example:8001\n"
      "[edu]\nsearch=http://a.example/s?x=1; http://b.example/t\nnote=see other.example\n"));
  const struct {
    const char* url;
    bool own;
  } rows[] = {
      {"http://config.example/get.php", true},
      {"http://WEB.example:81/a.php", true},
      {"web.example/a.php", true},
      {"https://home.example/page.php", true},
      {"http://10.0.0.1/x.php", true},
      {"http://srv.example/x.php", true},
      {"http://a.example/", true},
      {"http://b.example/y.php", true},
      {"http://login.example/x.php", true},
      {"http://update.example/get.php", true},
      {"http://user@web.example/a.php", true},
      {"HTTP://User@WEB.example/a.php#top", true},
      {"web.example:81/a.php?r=http://evil.example/", true},
      // Named only in a text, or not at all, or only in a user part, path,
      // query or fragment (the transfer goes to the host before them).
      {"evil.example:38601/a.php?r=http://web.example/", false},
      {"http:/evil.example:38601/a.php?r=http://web.example/", false},
      {"evil.example/a.php#http://web.example/", false},
      {"user@evil.example/a.php?http://web.example/", false},
      {"http://other.example/x.php", false},
      {"http://evil.example/x.php", false},
      {"http://web.example.evil.example/x.php", false},
      {"http://web.example@evil.example/x.php", false},
      {"http://evil.example/web.example.php", false},
      {"http://evil.example\\@web.example/x.php", false},
      {"http://localhost/x.php", false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(manager.IsOwnHost(row.url), row.own) << row.url;
}

// Without a configuration nothing counts as own, so nothing is handed the key.
TEST(OwnHosts, NoneBeforeAConfigurationArrives) {
  talvo::CUdpSvrConnManager manager({}, std::string());
  EXPECT_FALSE(manager.IsOwnHost("http://web.example/a.php"));
  EXPECT_FALSE(manager.IsOwnHost("http://127.0.0.1/a.php"));
}

}  // namespace
}  // namespace talvo_test
