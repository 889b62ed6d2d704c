// The three-step login, the file-server command and the parallel connect
// against the test server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "log_capture.h"
#include "openssl_ref.h"
#include "support/wait_until.h"
#include "temp_dir.h"
#include "test_login_server.h"
#include "wirra/login/client_login.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/client_tcp_socket.h"

namespace wirra {
namespace {

using wirra_test::LoginServerScript;
using wirra_test::TestLoginServer;

// Fixture with one TestLoginServer, server_, that most tests share. Tests that need a fresh script
// per table row build their own server and client inside the loop, so no script state leaks
// between rows.
class LoginTest : public ::testing::Test {
 protected:
  // Passes "alice" with the token, two integer arguments of 0, then "teacher", "machine-x",
  // "3.1.0" and "dev-9". The success test checks where each lands: "3.1.0" is step 1's only field,
  // "teacher" is the fourth field of step 2, and "dev-9", "machine-x" and "3.1.0" are fields of
  // step 3.
  int32_t Login(ClientLogin& client, const std::string& hosts, const std::string& token = "pw-1") {
    return client.login(hosts, "alice", token, 0, 0, "teacher", "machine-x", "3.1.0", "dev-9");
  }

  // Address() is the host text that the clients are given, and connections() counts the TCP
  // connections the server has accepted.
  TestLoginServer server_;
};

// Checks one full login, the key agreement and the fields of each step. It then checks that a
// second login is answered without a new connection, and that Reset clears everything.
TEST_F(LoginTest, SuccessYieldsUserSessionTokenAndKey) {
  ClientLogin client;
  ASSERT_EQ(Login(client, server_.Address()), kLoginOk);
  EXPECT_EQ(client.login_status(), kLoginStatusLoggedIn);
  EXPECT_EQ(client.userid(), 4242);
  EXPECT_EQ(client.session_token(), "sess-token-7f3a");
  EXPECT_EQ(client.server_key(), server_.key().PublicKeyHex());
  EXPECT_TRUE(client.is_connected());

  // The server holds the same session key and IV as the client.
  const std::string key = server_.session_key(), iv = server_.session_iv();
  // The server keeps the raw key bytes it deciphered from step 2. Comparing their hex with the
  // client's KeyHex and IvHex shows that both sides hold the same key and IV.
  EXPECT_EQ(HexEncode(key), client.session_key().KeyHex());
  EXPECT_EQ(HexEncode(iv), client.session_key().IvHex());
  std::string cipher;
  client.AesEncrypt("long link body", cipher);
  // A separate AES-CBC reference decrypts the client's output with the server's copy of the key
  // and IV, so AesEncrypt must use exactly that key and IV in CBC mode.
  EXPECT_EQ(wirra_test::RefAesCbcDecrypt(key, iv, cipher), "long link body");

  const auto requests = server_.Requests();
  // Each of the three steps sends exactly one request.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].fields, std::vector<std::string>{"3.1.0"});
  // The server must have deciphered step 2 under its RSA key before its fields can be compared.
  ASSERT_TRUE(requests[1].decrypted);
  EXPECT_EQ(requests[1].fields,
            (std::vector<std::string>{"alice", client.session_key().KeyHex(),
                                      client.session_key().IvHex(), "teacher"}));
  ASSERT_TRUE(requests[2].decrypted);
  // Step 3 starts with the userid from the step-2 reply as decimal text, then the token. The third
  // field follows the first integer argument, 0 here and 1 in the file-server test. "dev-9" comes
  // before an empty field.
  EXPECT_EQ(requests[2].fields, (std::vector<std::string>{"4242", "pw-1", "0", "dev-9", "",
                                                          "machine-x", "3.1.0", "0"}));

  // Logged in: a second call answers at once without a new connection.
  EXPECT_EQ(Login(client, server_.Address()), kLoginOk);
  // The second login answered from the logged-in state, so the server still counts the first
  // connection only.
  EXPECT_EQ(server_.connections(), 1);
  const std::string old_key = client.session_key().KeyHex();
  const std::string old_iv = client.session_key().IvHex();
  // The key and IV are saved first so the test can show that Reset draws new ones.
  client.Reset();
  EXPECT_EQ(client.login_status(), kLoginStatusIdle);
  EXPECT_EQ(client.userid(), 0);
  EXPECT_EQ(client.session_token(), "");
  EXPECT_EQ(client.server_key(), "");
  EXPECT_FALSE(client.is_connected());
  EXPECT_NE(client.session_key().KeyHex(), old_key);  // a reset makes a new session key
  EXPECT_NE(client.session_key().IvHex(), old_iv);
}

// Table test: each row scripts one server answer. Each row then checks the code returned, how many
// steps reached the server, and a line in this row's part of the log.
TEST_F(LoginTest, EveryStepResultAndItsLine) {
  struct Row {
    const char* name;
    void (*script)(LoginServerScript&);
    int32_t expected;
    size_t requests;  // how many steps reached the server
    std::string line;  // logged by the step (function name, then the text)
  };
  // The verify rows show the case rule: "1", "true" and "TRUE" stop after step 2. "True", "yes"
  // and "" go on to a successful step 3. In step 3, the upper-case "OK" is not the success answer
  // and ends in kLoginOtherError.
  const Row rows[] = {
      {"step1 refuse", [](LoginServerScript& s) { s.step1_result = "refuse"; }, kLoginRefused, 1,
       "ClientLogin::DoLoginStep1 ClientLogin DoLoginStep1 return refuse  - "},
      {"step1 other", [](LoginServerScript& s) { s.step1_result = "busy"; }, kLoginOtherError, 1,
       "ClientLogin::DoLoginStep1 ClientLogin DoLoginStep1 return  busy - "},
      {"step1 80 bytes", [](LoginServerScript& s) { s.step1_result = std::string(80, 'o'); },
       kLoginOtherError, 1, "ClientLogin DoLoginStep1 return   - "},
      {"unusable key", [](LoginServerScript& s) { s.server_key_override = "00AB"; },
       kLoginOtherError, 1, "ClientLogin DoLoginStep2 rsa encrypt error key=****(4) - "},
      {"another server's key",
       [](LoginServerScript& s) {
         // A usable key whose private half the server lacks: it cannot read
         // step 2 and answers with nothing the client can decipher.
         static const wirra_test::RefRsaKey other(2048);
         // Static, so the 2048-bit key is generated once even though the lambda could run many
         // times. The "unusable key" row instead fails before step 2 is sent, so only one request
         // arrives.
         s.server_key_override = other.PublicKeyHex();
       },
       kLoginOtherError, 2, "ClientLogin DoLoginStep2 return   - "},
      {"step2 user_err", [](LoginServerScript& s) { s.step2_result = "user_err"; },
       kLoginUserError, 2,
       "ClientLogin::DoLoginStep2 ClientLogin DoLoginStep2 return RESULT_USER_ERR  - "},
      {"step2 identity_err", [](LoginServerScript& s) { s.step2_result = "identity_err"; },
       kLoginIdentityError, 2, "ClientLogin DoLoginStep2 return LOGIN_RESULT_IDENTITY_ERR  - "},
      {"step2 service_err", [](LoginServerScript& s) { s.step2_result = "service_err"; },
       kLoginServiceError, 2, "ClientLogin DoLoginStep2 return RESULT_SERVICE_ERR  - "},
      {"step2 other", [](LoginServerScript& s) { s.step2_result = "nope"; }, kLoginOtherError, 2,
       "ClientLogin DoLoginStep2 return  nope - "},
      {"verify 1", [](LoginServerScript& s) { s.need_verify = "1"; }, kLoginOtherError, 2,
       "ClientLogin DoLoginStep2 RESULT_OK  need_verify_code= ****(1) - "},
      {"verify true", [](LoginServerScript& s) { s.need_verify = "true"; }, kLoginOtherError, 2,
       "need_verify_code= ****(4) - "},
      {"verify TRUE", [](LoginServerScript& s) { s.need_verify = "TRUE"; }, kLoginOtherError, 2,
       "need_verify_code= ****(4) - "},
      {"verify True", [](LoginServerScript& s) { s.need_verify = "True"; }, kLoginOk, 3,
       "need_verify_code= ****(4) - "},
      {"verify yes", [](LoginServerScript& s) { s.need_verify = "yes"; }, kLoginOk, 3,
       "need_verify_code= ****(3) - "},
      {"verify empty", [](LoginServerScript& s) { s.need_verify = ""; }, kLoginOk, 3,
       "ClientLogin DoLoginStep3 RESULT_OK  session_token= "},
      {"step3 token_err", [](LoginServerScript& s) { s.step3_result = "token_err"; },
       kLoginTokenError, 3,
       "ClientLogin::DoLoginStep3 ClientLogin DoLoginStep3 return RESULT_PASSWORD_ERR  - "},
      {"step3 veiryfy_err", [](LoginServerScript& s) { s.step3_result = "veiryfy_err"; },
       kLoginVerifyError, 3, "ClientLogin DoLoginStep3 return RESULT_TOKEN_ERR  - "},
      {"step3 service_err", [](LoginServerScript& s) { s.step3_result = "service_err"; },
       kLoginServiceError, 3, "ClientLogin DoLoginStep3 return RESULT_SERVICE_ERR  - "},
      {"step3 OK", [](LoginServerScript& s) { s.step3_result = "OK"; }, kLoginOtherError, 3,
       "ClientLogin DoLoginStep3 return  OK - "},
  };
  // Values named like a key or a code are masked by the log's one rule,
  // with their length kept.
  wirra_test::LogCapture log;
  // A new server and client per row keep each row's script, requests and status apart. Only the
  // log capture is shared.
  for (const Row& row : rows) {
    TestLoginServer server;
    LoginServerScript script;
    row.script(script);
    server.SetScript(script);
    ClientLogin client;
    // Remembers the log length so that Since(mark) returns only this row's lines. A line from an
    // earlier row cannot then satisfy the find.
    const size_t mark = log.Text().size();
    EXPECT_EQ(Login(client, server.Address()), row.expected) << row.name;
    EXPECT_EQ(server.Requests().size(), row.requests) << row.name;
    // On failure, prints this row's whole log so the mismatched line can be seen.
    EXPECT_NE(log.Since(mark).find(row.line), std::string::npos) << row.name << "\n"
                                                                  << log.Since(mark);
    // Only failing rows are checked, and these must leave the client marked failed and
    // disconnected.
    if (row.expected != kLoginOk) {
      EXPECT_EQ(client.login_status(), kLoginStatusFailed) << row.name;
      EXPECT_FALSE(client.is_connected()) << row.name;
    }
  }
}

// Each row replaces the server's reply body for one command with malformed bytes. Every row must
// end in kLoginOtherError and a failed status, with the request count showing that the client
// stopped at that step.
TEST_F(LoginTest, HostileReplyBodiesFailTheStep) {
  const std::string sixteen = "0123456789abcdef";
  struct Row {
    const char* name;
    uint16_t command;
    std::string body;
    size_t requests;
  };
  // The bodies: a two-byte length naming more bytes than follow; an empty body; a single byte
  // where a length needs two; 17 bytes, which is not a multiple of the 16-byte AES block; and 32
  // bytes that do not decrypt.
  const Row rows[] = {
      {"step1 field past the end", 1, std::string("\xFF\xFF", 2) + "abc", 1},
      {"step1 no body", 1, "", 1},
      {"step1 half a length", 1, std::string("\x00", 1), 1},
      {"step2 not a block multiple", 2, sixteen + "x", 2},
      {"step2 no body", 2, "", 2},
      {"step3 undecipherable", 3, sixteen + sixteen, 3},
      {"step3 no body", 3, "", 3},
  };
  for (const Row& row : rows) {
    TestLoginServer server;
    LoginServerScript script;
    // raw_reply_bodies is keyed by command number, 1 to 3 for the steps.
    script.raw_reply_bodies[row.command] = row.body;
    server.SetScript(script);
    ClientLogin client;
    EXPECT_EQ(Login(client, server.Address()), kLoginOtherError) << row.name;
    EXPECT_EQ(server.Requests().size(), row.requests) << row.name;
    EXPECT_EQ(client.login_status(), kLoginStatusFailed) << row.name;
  }
}

// A failed login keeps the client's session key. The retry opens a second connection yet sends the
// same key, unlike Reset, which draws a new one.
TEST_F(LoginTest, RetryAfterRefusalSendsTheSameSessionKey) {
  LoginServerScript script;
  script.step2_result = "service_err";
  server_.SetScript(script);
  ClientLogin client;
  EXPECT_EQ(Login(client, server_.Address()), kLoginServiceError);
  const std::string first_key = server_.session_key();
  // A default script turns the server back to answering every step with success.
  server_.SetScript(LoginServerScript());
  EXPECT_EQ(Login(client, server_.Address()), kLoginOk);
  EXPECT_EQ(server_.session_key(), first_key);
  EXPECT_EQ(server_.connections(), 2);
}

TEST_F(LoginTest, PinnedServerKey) {
  wirra_test::RefRsaKey other(2048);
  {
    ClientLogin client;
    // A pin that names another key makes the client stop after step 1. The single request shows
    // that step 2 was never enciphered under the server's key.
    client.SetPinnedServerKey(other.PublicKeyHex());
    EXPECT_EQ(Login(client, server_.Address()), kLoginOtherError);
    // Nothing was enciphered under the unexpected key.
    EXPECT_EQ(server_.Requests().size(), 1u);
  }
  {
    ClientLogin client;
    std::string lower = server_.key().PublicKeyHex();
    // A lowercase copy of the server's hex key still matches, so the key comparison ignores letter
    // case.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    client.SetPinnedServerKey(lower);
    EXPECT_EQ(Login(client, server_.Address()), kLoginOk);
    // Closing frees the test server for the next block's client.
    client.close();
  }
  {
    // The pin may also be the SHA-256 of the key's DER.
    ClientLogin client;
    // The pin here is the hex SHA-256 of the DER bytes decoded from the key's hex, and the other
    // key's digest must be refused.
    const std::string der = HexDecodeToString(server_.key().PublicKeyHex());
    client.SetPinnedServerKey(HexEncode(wirra_test::RefSha256(der)));
    EXPECT_EQ(Login(client, server_.Address()), kLoginOk);
    client.close();  // the test server serves one connection at a time
    ClientLogin wrong;
    wrong.SetPinnedServerKey(
        HexEncode(wirra_test::RefSha256(HexDecodeToString(other.PublicKeyHex()))));
    EXPECT_EQ(Login(wrong, server_.Address()), kLoginOtherError);
  }
  // An empty pin accepts any key, while an empty key never matches a non-empty pin.
  EXPECT_TRUE(ServerKeyMatchesPin("00ff", ""));
  EXPECT_FALSE(ServerKeyMatchesPin("00ff", "00fe"));
  EXPECT_FALSE(ServerKeyMatchesPin("", "00fe"));
}

// Rows make the server either stay silent at a command or close the connection at it. Either way
// the result must be kNetError, and the logged receive result tells the two apart: -1 after the
// time-out and 0 after the close.
TEST_F(LoginTest, SilentServerAndServerClosingMidway) {
  struct Row {
    const char* name;
    int silent_at, close_at;
    size_t requests;
    const char* rcvlen;  // receive's result in the exchange's line
  };
  const Row rows[] = {{"silent at step 1", 1, 0, 1, "-1"},
                      {"silent at step 3", 3, 0, 3, "-1"},
                      {"closes at step 2", 0, 2, 2, "0"},
                      {"closes at step 3", 0, 3, 3, "0"}};
  // Values named like a key or a code are masked by the log's one rule,
  // with their length kept.
  wirra_test::LogCapture log;
  for (const Row& row : rows) {
    TestLoginServer server;
    LoginServerScript script;
    script.silent_at_command = row.silent_at;
    script.close_at_command = row.close_at;
    server.SetScript(script);
    ClientLogin client;
    if (row.silent_at != 0) client.set_timeout(2);  // keeps the silent rows short
    const size_t mark = log.Text().size();
    EXPECT_EQ(Login(client, server.Address()), kLoginNetError) << row.name;
    EXPECT_EQ(client.login_status(), kLoginStatusFailed);
    EXPECT_FALSE(client.is_connected());
    EXPECT_EQ(server.Requests().size(), row.requests) << row.name;
    // The expected line is the function name twice, then rcvlen, the login id and the address the
    // client was using.
    const std::string line = std::string("ClientLogin::SendPacketAndReadReply ") +
                             "ClientLogin::SendPacketAndReadReply receive fail rcvlen=" +
                             row.rcvlen + "  loginid = alice server addr = " + server.Address();
    EXPECT_NE(log.Since(mark).find(line), std::string::npos) << row.name << "\n"
                                                              << log.Since(mark);
  }
}

// Host lists are split at ';' and tried in order. Every entry before the test server fails in its
// own way: bad syntax, a refused port or a silent port. The login must still succeed on the entry
// that answers.
TEST_F(LoginTest, SeveralAddressesOfWhichOneAnswers) {
  wirra_test::SilentPort silent;
  const std::string refused = "127.0.0.1:" + std::to_string(wirra_test::RefusedPort());
  const std::string dead = "127.0.0.1:" + std::to_string(silent.port());
  const std::string lists[] = {
      dead + ";" + server_.Address(),
      refused + ";" + server_.Address(),
      "gate:80;gate:;gate:80x;a.b.c.d.e:80;[::1]:80;" + refused + ";" + dead + ";" +
          server_.Address(),
  };
  for (const std::string& list : lists) {
    ClientLogin client;
    EXPECT_EQ(Login(client, list), kLoginOk) << list;
    // ConnectedAddressText reports the entry that answered, not the whole list.
    EXPECT_EQ(client.ConnectedAddressText(), server_.Address()) << list;
  }
}

TEST_F(LoginTest, NoUsableAddressOrNoAnswer) {
  wirra_test::LogCapture log;
  ClientLogin client;
  const std::string unusable = "gate;gate:;h1.h2.h3.h4.h5:80";
  // None of these entries can be resolved, so no connection reaches the server. Both log lines
  // quote the whole host list.
  EXPECT_EQ(Login(client, unusable), kLoginNetError);
  EXPECT_EQ(server_.connections(), 0);
  const std::string text = log.Text();
  EXPECT_NE(text.find("ClientTcpSocket::connect GetAddressInfo fail, m_hosts=" + unusable),
            std::string::npos);
  EXPECT_NE(text.find("ClientLogin connect fail  loginid=alice server addr=" + unusable),
            std::string::npos);
  wirra_test::SilentPort silent;
  // The same client is reused after failing. Against a listener that never accepts, the 2-second
  // time-out ends the login as kNetError.
  client.set_timeout(2);  // the connect's time-out ends it
  EXPECT_EQ(Login(client, "127.0.0.1:" + std::to_string(silent.port())), kLoginNetError);
  EXPECT_EQ(client.login_status(), kLoginStatusFailed);
}

TEST_F(LoginTest, CancelDuringConnect) {
  wirra_test::SilentPort silent;
  ClientLogin client;
  client.set_timeout(30);
  std::thread canceller([&client, &silent] {
    // Cancels once the connect waits for its answer.
    EXPECT_TRUE(test_support::WaitUntil([&] { return silent.PendingAttempts() >= 1; }));
    client.Cancel();
  });
  // 11, not 3: the cancel byte, not the 30 s time-out, ended the connect.
  EXPECT_EQ(client.login("127.0.0.1:" + std::to_string(silent.port()), "alice", "pw", 0, 0, "",
                         "", "", ""),
            kLoginCancelled);
  canceller.join();
}

// The on_request hook calls Cancel as the server takes the given step's request. Cancels at steps
// 1 and 2 stop before the next step; once step 3 is under way it completes and logs in.
TEST_F(LoginTest, CancelDuringASteps) {
  // The cancel byte is set while the server handles the step's request.
  struct Row {
    uint16_t cancel_at;
    int32_t expected;
    size_t requests;
  };
  const Row rows[] = {{1, kLoginCancelled, 1},  // no step 2: the session key is not sent
                      {2, kLoginCancelled, 2},  // no step 3
                      {3, kLoginOk, 3}};        // step 3 once started runs to its end
  for (const Row& row : rows) {
    TestLoginServer server;
    ClientLogin client;
    LoginServerScript script;
    script.on_request = [&client, &row](uint16_t command) {
      if (command == row.cancel_at) client.Cancel();
    };
    server.SetScript(script);
    EXPECT_EQ(Login(client, server.Address()), row.expected) << row.cancel_at;
    EXPECT_EQ(server.Requests().size(), row.requests) << row.cancel_at;
    EXPECT_EQ(client.login_status(),
              row.expected == kLoginOk ? kLoginStatusLoggedIn : kLoginStatusFailed);
    EXPECT_EQ(client.is_connected(), row.expected == kLoginOk);
  }
}

// A login started from inside the running one, from the step-1 hook, must return kLoginBusy. It
// must also leave the hosts and the user of the outer call untouched.
TEST_F(LoginTest, LoginWhileOneRunsChangesNothing) {
  ClientLogin client;
  int32_t nested = -1;
  LoginServerScript script;
  script.on_request = [&client, &nested](uint16_t command) {
    // The nested call uses a different host and user, so any field it overwrote would show in the
    // checks below.
    if (command == 1) nested = client.login("127.0.0.1:1", "bob", "x", 0, 0, "", "", "", "");
  };
  server_.SetScript(script);
  EXPECT_EQ(Login(client, server_.Address()), kLoginOk);
  EXPECT_EQ(nested, kLoginBusy);
  EXPECT_EQ(client.hosts(), server_.Address());  // the nested call set nothing
  // Step 2's first field is still the outer call's user.
  EXPECT_EQ(server_.Requests()[1].fields[0], "alice");
}

// A file-server login passes the userid text as the login name, a session token and 1 as the first
// integer. The empty strings become empty fields.
TEST_F(LoginTest, FileServerStyleLoginSendsEmptyFieldsAndTokenType) {
  ClientLogin client;
  ASSERT_EQ(client.login(server_.Address(), "4242", "main-session", 1, 0, "", "", "", ""),
            kLoginOk);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].fields, std::vector<std::string>{""});  // body 00 00
  // The fourth field of step 2, which carried "teacher" in the normal login, is empty here.
  EXPECT_EQ(requests[1].fields[3], "");
  EXPECT_EQ(requests[2].fields,
            (std::vector<std::string>{"4242", "main-session", "1", "", "", "", "", "0"}));
}

TEST_F(LoginTest, FileServerCommand) {
  ClientLogin client;
  ASSERT_EQ(Login(client, server_.Address()), kLoginOk);
  std::string reply;
  // After login, SendCmdAndReadReply sends the command under module 2 and returns the reply body,
  // which the test server prefixes with "reply:".
  ASSERT_TRUE(client.SendCmdAndReadReply(5, "file-begin", reply));
  EXPECT_EQ(reply, "reply:file-begin");
  const auto requests = server_.Requests();
  EXPECT_EQ(requests.back().module, 2);
  EXPECT_EQ(requests.back().command, 5);

  LoginServerScript script;
  // With this script the server answers command 5 under command 6, and the client reports the
  // mismatched reply as false.
  script.file_reply_command = 6;
  server_.SetScript(script);
  EXPECT_FALSE(client.SendCmdAndReadReply(5, "x", reply));
}

TEST_F(LoginTest, SecretsNeverReachTheLog) {
  wirra_test::LogCapture log;
  ClientLogin client;
  const std::string password = "Pa55-word-SECRET";
  EXPECT_EQ(Login(client, server_.Address(), password), kLoginOk);
  std::string plain;
  // 17 bytes are not a whole number of AES blocks, so decryption fails, leaves the output empty
  // and logs an error line.
  client.AesDecrypt(std::string(17, 'x'), plain);  // logs the decrypt error
  EXPECT_EQ(plain, "");
  const std::string text = log.Text();
  EXPECT_NE(text.find("ClientLogin login  loginid=alice"), std::string::npos);
  // Every value named like a key is masked by the log's one rule, the
  // server's public key too.
  const std::string public_key = server_.key().PublicKeyHex();
  // The public key is logged only as stars and its length.
  EXPECT_NE(text.find("ClientLogin DoLoginStep1 RESULT_OK  rsa_pubkey= ****(" +
                      std::to_string(public_key.size()) + ")"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("ClientLogin::AesDecrypt AES_Decrypt error, msg="), std::string::npos);
  // None of the password, the session token, or the hex key and IV may appear anywhere in the log.
  EXPECT_EQ(text.find(password), std::string::npos);
  EXPECT_EQ(text.find("sess-token-7f3a"), std::string::npos);
  EXPECT_EQ(text.find(client.session_key().KeyHex()), std::string::npos);
  EXPECT_EQ(text.find(client.session_key().IvHex()), std::string::npos);
}

// A server whose refusal quotes the credential or this login's session key
// back: the lines are written, the secrets are not.
TEST_F(LoginTest, SecretsQuotedByTheServerNeverReachTheLog) {
  wirra_test::LogCapture log;
  const std::string password = "Quoted-pw-SECRET";
  LoginServerScript script;
  // The step-3 answer embeds the 16-character password. Being unknown text, it gives
  // kLoginOtherError, and the password must appear masked as ****(16).
  script.step3_result = "unknown credential " + password;
  server_.SetScript(script);
  ClientLogin client;
  EXPECT_EQ(Login(client, server_.Address(), password), kLoginOtherError);

  ClientLogin other;
  // The session key exists before login, and the server quotes it back in its step-2 answer. Step
  // 3 is never reached, so the step-3 text left in the reused script has no effect.
  const std::string key = other.session_key().KeyHex();
  script.step2_result = "stale-key " + key;
  server_.SetScript(script);
  EXPECT_EQ(Login(other, server_.Address(), "pw-2-of-other"), kLoginOtherError);

  const std::string text = log.Text();
  EXPECT_NE(text.find("ClientLogin DoLoginStep3 return  unknown credential ****(16) - "), std::string::npos) << text;
  EXPECT_NE(text.find("ClientLogin DoLoginStep2 return  stale-key ****(" + std::to_string(key.size()) + ") - "),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find(password), std::string::npos) << text;
  // The quoted key must appear only masked with its length, never in full.
  EXPECT_EQ(text.find(key), std::string::npos) << text;
}

}  // namespace
}  // namespace wirra
