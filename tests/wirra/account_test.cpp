// The account commands 10 to 14 against the test server on 127.0.0.1.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "test_login_server.h"
#include "wirra/login/client_account_business.h"

namespace wirra {
namespace {

using wirra_test::LoginServerScript;
using Fields = std::vector<std::string>;

// Fixture that owns a scripted local login server; each test scripts replies by command number,
// then connects a fresh ClientAccountBusiness to the server's port.
class AccountTest : public ::testing::Test {
 protected:
  // Replaces the server's whole script, so it can also be called in mid-test to change the replies
  // on a connection that is already open. The silent_at value names a command the server leaves
  // unanswered, and tests that expect answers leave it at 0.
  void Script(std::map<uint16_t, Fields> replies, int silent_at = 0) {
    LoginServerScript script;
    script.account_replies = std::move(replies);
    script.silent_at_command = silent_at;
    server_.SetScript(script);
  }
  // The host and port texts go through the same host-by-port list building that
  // AccountAddressListTest checks.
  void Connect(ClientAccountBusiness& account) {
    account.Connect("127.0.0.1", std::to_string(server_.port()));
  }

  wirra_test::TestLoginServer server_;
};

// Each host is paired with each port, host by host, and empty pieces are dropped. For example
// ";a;;" with "80;" gives "a:80", and an empty port list gives an empty result.
TEST(AccountAddressListTest, HostsTimesPorts) {
  EXPECT_EQ(ClientAccountBusiness::BuildAddressList("10.0.0.1;10.0.0.2", "8000;8001"),
            "10.0.0.1:8000;10.0.0.1:8001;10.0.0.2:8000;10.0.0.2:8001");
  EXPECT_EQ(ClientAccountBusiness::BuildAddressList(";a;;", "80;"), "a:80");
  EXPECT_EQ(ClientAccountBusiness::BuildAddressList("a", ""), "");
  // Over-long inputs are cut: 100 host characters keep 79 and 50 port digits keep 39.
  EXPECT_EQ(ClientAccountBusiness::BuildAddressList(std::string(100, 'h'), std::string(50, '9')),
            std::string(79, 'h') + ":" + std::string(39, '9'));
}

// Without a Connect, every command fails locally with false, an empty string or 0, and the server
// sees no connection at all.
TEST_F(AccountTest, CommandsBeforeAnyConnectSendNothing) {
  wirra_test::LogCapture log;
  ClientAccountBusiness account;
  EXPECT_FALSE(account.GetCaptcha("13800000000", 1));
  EXPECT_FALSE(account.SendCaptcha("13800000000", "1234"));
  EXPECT_EQ(account.RegistNewUser("13800000000", "a", "b", 1), "");
  EXPECT_FALSE(account.ModifyPassword("a", "b"));
  EXPECT_EQ(account.CheckMobilePhoneAvailable("13800000000", 1), 0);
  EXPECT_EQ(server_.connections(), 0);
  const std::string text = log.Text();
  // The GetCaptcha line shows the phone masked as ****(11), its length only, before the failure
  // line.
  for (const char* line : {
           "ClientAccountBusiness::GetCaptcha ClientAccountBusiness::GetCaptcha phone_no="
           "****(11)business_type=1 - ",
           "ClientAccountBusiness::GetCaptcha is not connect to server - ",
           "ClientAccountBusiness::SendCaptcha is not connect to server - ",
           "ClientAccountBusiness::RegistNewUser is not connect to server - ",
           "ClientAccountBusiness::ModifyPassword is not connect to server - ",
           "ClientAccountBusiness::CheckMobilePhoneAvailable CheckMobilePhoneAvailable is not "
           "connect to server - ",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

// For each command, both a "refuse" reply and any other non-ok result count as failure. Each row
// scripts a fresh server and uses a fresh account.
TEST_F(AccountTest, RefusalAndReturnLines) {
  struct Row {
    uint16_t command;
    Fields reply;
    std::string line;
  };
  // The command 14 row shows that "Ok" is not taken as success; in RefusalsAndOtherResults a
  // lower-case "ok" is.
  const Row rows[] = {
      {10, {"refuse", "5"}, "CheckMobilePhoneAvailable  return  refuse - "},
      {10, {"no"}, "CheckMobilePhoneAvailable  return  no - "},
      {11, {"refuse"}, "ClientAccountBusiness::GetCaptcha return refuse  - "},
      {11, {"busy"}, "ClientAccountBusiness::GetCaptcha return  busy - "},
      {12, {"refuse"}, "ClientAccountBusiness::SendCaptcha return refuse  - "},
      {12, {"wrong"}, "ClientAccountBusiness::SendCaptcha return  wrong - "},
      {13, {"refuse"}, "ClientAccountBusiness::RegistNewUser return refuse  - "},
      {13, {"taken", "1"}, "ClientAccountBusiness::RegistNewUser return  taken - "},
      {14, {"refuse"}, "ClientAccountBusiness::ModifyPassword return refuse  - "},
      {14, {"Ok"}, "ClientAccountBusiness::ModifyPassword return  Ok - "},
  };
  wirra_test::LogCapture log;
  for (const Row& row : rows) {
    Script({{row.command, row.reply}});
    ClientAccountBusiness account;
    Connect(account);
    // Each row looks only at the log lines written after its own connect.
    const size_t mark = log.Text().size();
    switch (row.command) {
      case 10: EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 0); break;
      case 11: EXPECT_FALSE(account.GetCaptcha("138", 1)); break;
      case 12: EXPECT_FALSE(account.SendCaptcha("138", "0000")); break;
      case 13: EXPECT_EQ(account.RegistNewUser("138", "a", "b", 1), ""); break;
      case 14: EXPECT_FALSE(account.ModifyPassword("a", "b")); break;
    }
    EXPECT_TRUE(account.is_connected()) << row.line;  // refusals keep the connection
    EXPECT_NE(log.Since(mark).find(row.line), std::string::npos) << row.line << "\n"
                                                                  << log.Since(mark);
  }
}

// Values stored by earlier steps replace the arguments of later requests.
TEST_F(AccountTest, RegistrationFlowCarriesStoredValues) {
  Script({{10, {"ok", "3"}}, {11, {"ok", "captcha-token"}}, {12, {"ok"}}, {13, {"ok", "12345"}}});
  ClientAccountBusiness account;
  Connect(account);
  ASSERT_TRUE(account.connected());
  EXPECT_EQ(account.CheckMobilePhoneAvailable("13800000000", 7), 3);
  // Request 11 carries the phone stored by the successful check on the line above, not the number
  // passed here. The business type 2 comes from this call.
  EXPECT_TRUE(account.GetCaptcha("13999999999", 2));  // the checked number is sent
  // The phone argument is not sent. Request 12 uses the stored phone and business type, this check
  // code, and the token from reply 11.
  EXPECT_TRUE(account.SendCaptcha("ignored", "8642"));
  const std::string& registration = account.RegistNewUser("ignored", "first", "second", 5);
  EXPECT_EQ(registration, "12345");
  EXPECT_FALSE(account.is_connected());  // closed after a registration

  const auto r = server_.Requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].command, 10);
  EXPECT_EQ(r[0].fields, (Fields{"13800000000", "7"}));
  EXPECT_EQ(r[1].fields, (Fields{"13800000000", "2"}));
  EXPECT_EQ(r[2].fields, (Fields{"13800000000", "2", "8642", "captcha-token"}));
  EXPECT_EQ(r[3].command, 13);
  // Request 13 sends the stored phone, the two given strings and 5, then the stored business type,
  // check code and token.
  EXPECT_EQ(r[3].fields,
            (Fields{"13800000000", "first", "second", "5", "2", "8642", "captcha-token"}));

  // Still flagged connected, but the exchange finds no connection.
  wirra_test::LogCapture log;
  // Fails before anything is sent: the server still counts four requests.
  EXPECT_FALSE(account.GetCaptcha("13800000000", 2));
  EXPECT_NE(log.Text().find("ClientAccountBusiness::SendPacketAndReadReply sock not connected "
                            " server addr = " + server_.Address()),
            std::string::npos);
  EXPECT_EQ(server_.Requests().size(), 4u);
  // Nothing open: Disconnect changes nothing.
  account.Disconnect();
  // A Disconnect with nothing open keeps the phone and token, unlike in
  // DisconnectClearsPhoneAndToken.
  EXPECT_EQ(account.phone(), "13800000000");
  EXPECT_EQ(account.token(), "captcha-token");
  EXPECT_EQ(registration, "12345");  // the returned text outlives the call
}

// Phone numbers, check codes, tokens and new passwords stay out of the log,
// also where a server's reply text quotes them back.
TEST_F(AccountTest, CheckCodeTokenAndPhoneNeverReachTheLog) {
  // The replies quote the check code, the token and the new password back, so masking must also
  // apply to the server's reply text.
  Script({{10, {"ok", "3"}},
          {11, {"ok", "captcha-token-77"}},
          {12, {"wrong 864209 for captcha-token-77"}},
          {14, {"weak new-Secret-pw"}}});
  wirra_test::LogCapture log;
  ClientAccountBusiness account;
  Connect(account);
  account.CheckMobilePhoneAvailable("13800000000", 7);
  account.GetCaptcha("13800000000", 2);
  account.SendCaptcha("13800000000", "864209");
  account.ModifyPassword("old-Secret-pw", "new-Secret-pw");
  const std::string text = log.Text();
  // Each secret is logged as ****(n), where n is its length: 11 for the phone and 6 for the check
  // code.
  EXPECT_NE(text.find("ClientAccountBusiness::SendCaptcha phone_no=****(11)check_code=****(6)"),
            std::string::npos)
      << text;
  // Inside the reply, 864209 becomes ****(6) and the 16-character token becomes ****(16).
  EXPECT_NE(text.find("SendCaptcha return  wrong ****(6) for ****(16) - "), std::string::npos) << text;
  // The 13-character new password quoted in reply 14 becomes ****(13).
  EXPECT_NE(text.find("ModifyPassword return  weak ****(13) - "), std::string::npos) << text;
  for (const char* secret : {"13800000000", "captcha-token-77", "864209", "old-Secret-pw", "new-Secret-pw"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

TEST_F(AccountTest, RefusalsAndOtherResults) {
  // An "ok" with an empty status field counts as 0.
  Script({{10, {"ok", ""}}, {11, {"refuse"}}, {12, {"bad"}}, {14, {"refuse"}}});
  ClientAccountBusiness account;
  Connect(account);
  EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 0);  // empty status
  EXPECT_FALSE(account.GetCaptcha("138", 4));
  // The refused GetCaptcha did not store its business type 4 or any token.
  EXPECT_EQ(account.business_type(), 0);  // a refused request keeps the old values
  EXPECT_EQ(account.token(), "");
  EXPECT_FALSE(account.SendCaptcha("138", "0000"));
  EXPECT_FALSE(account.ModifyPassword("old", "new"));
  EXPECT_TRUE(account.is_connected());  // refusals keep the connection
  const auto r = server_.Requests();
  ASSERT_EQ(r.size(), 4u);
  // With nothing stored by the refused GetCaptcha, request 12 sends business type 0 and an empty
  // token.
  EXPECT_EQ(r[2].fields, (Fields{"138", "0", "0000", ""}));
  // Request 14 appends the check code "0000" kept from the SendCaptcha above, even though that
  // call got "bad", and an empty token.
  EXPECT_EQ(r[3].fields, (Fields{"old", "new", "0000", ""}));

  // The "refuse" status 5 still yields 0. After the "ok" to ModifyPassword, the connection is
  // closed.
  Script({{10, {"refuse", "5"}}, {14, {"ok"}}});
  EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 0);
  EXPECT_TRUE(account.ModifyPassword("old", "new"));
  EXPECT_FALSE(account.is_connected());
}

// An 80-character result is too long, so it reads as empty and is not "ok". Command 11's reply has
// no fields at all.
TEST_F(AccountTest, HostileRepliesReadAsEmptyFields) {
  // A result longer than its bound reads as empty; an absent body too.
  Script({{10, {std::string(80, 'o'), "3"}}, {11, {}}});
  ClientAccountBusiness account;
  Connect(account);
  EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 0);
  EXPECT_FALSE(account.GetCaptcha("138", 1));
}

TEST_F(AccountTest, DisconnectClearsPhoneAndToken) {
  Script({{10, {"ok", "1"}}, {11, {"ok", "tok"}}});
  ClientAccountBusiness account;
  Connect(account);
  // Kept so the test can show that the second Connect reuses the open socket.
  const int sock = account.socket_handle();
  // A second connect while one is open keeps it, whatever the new list says.
  account.Connect("127.0.0.1", std::to_string(wirra_test::RefusedPort()));
  EXPECT_TRUE(account.connected());
  EXPECT_EQ(account.socket_handle(), sock);
  EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 1);
  EXPECT_TRUE(account.GetCaptcha("138", 3));
  // Both commands went over the first connection.
  EXPECT_EQ(server_.connections(), 1);
  // Disconnect clears the phone and token but keeps business type 3 from the GetCaptcha above.
  account.Disconnect();
  EXPECT_FALSE(account.connected());
  EXPECT_EQ(account.phone(), "");
  EXPECT_EQ(account.token(), "");
  EXPECT_EQ(account.business_type(), 3);
}

// The server leaves command 10 unanswered, so the receive fails with -1 after timeout() and the
// connection is closed.
TEST_F(AccountTest, SilentServerFailsAfterTheReceiveTimeout) {
  Script({}, 10);
  wirra_test::LogCapture log;
  ClientAccountBusiness account;
  Connect(account);
  EXPECT_EQ(account.timeout(), 3);
  EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 0);
  EXPECT_FALSE(account.is_connected());
  EXPECT_NE(log.Text().find("ClientAccountBusiness::SendPacketAndReadReply receive fail "
                            "rcvlen=-1 server addr = " + server_.Address()),
            std::string::npos);
}

// A refused connect is only logged: the account stays unconnected, later commands return 0, and
// Instance gives the same object each time.
TEST_F(AccountTest, ConnectFailureIsOnlyLogged) {
  wirra_test::LogCapture log;
  ClientAccountBusiness account;
  const std::string port = std::to_string(wirra_test::RefusedPort());
  account.Connect("127.0.0.1", port);
  EXPECT_FALSE(account.connected());
  EXPECT_NE(log.Text().find("ClientAccountBusiness connect fail  server addr=127.0.0.1:" + port),
            std::string::npos);
  EXPECT_EQ(account.CheckMobilePhoneAvailable("138", 1), 0);
  EXPECT_EQ(&ClientAccountBusiness::Instance(), &ClientAccountBusiness::Instance());
}

}  // namespace
}  // namespace wirra
