// wirra's login replies: a test login server on 127.0.0.1 (its own protocol
// code, OpenSSL for the ciphers) answers the three steps with texts from the
// input, or with a raw reply body. Input: an op byte, then the fields
// separated by 0x1E: step-1 result, server key, step-2 result, need-verify,
// user id, step-3 result, session token, raw body.
#include <memory>
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/login/client_login.h"
#include "wirra/test_login_server.h"

namespace {

wirra_test::TestLoginServer& Server() {
  static auto* server = new wirra_test::TestLoginServer();  // lives for the process
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  Server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  wirra_test::LoginServerScript script;
  script.step1_result = in.Field("\x1e");
  script.server_key_override = in.Field("\x1e");
  script.step2_result = in.Field("\x1e");
  script.need_verify = in.Field("\x1e");
  script.userid = in.Field("\x1e");
  script.step3_result = in.Field("\x1e");
  script.session_token = in.Field("\x1e");
  const std::string raw(in.Rest());
  if (op % 4 != 0) script.raw_reply_bodies[static_cast<uint16_t>(op % 4)] = raw;
  Server().SetScript(script);

  wirra::ClientLogin client;
  const int32_t result = client.login(Server().Address(), "alice", "token", 0, 0, "teacher",
                                      "machine", "3.1.0", "device");
  FUZZ_CHECK(result >= wirra::kLoginOk && result <= wirra::kLoginOtherError);
  if (result == wirra::kLoginOk) {
    FUZZ_CHECK(client.login_status() == wirra::kLoginStatusLoggedIn);
    FUZZ_CHECK(client.session_token().size() <= 199);
    FUZZ_CHECK(client.server_key().size() <= 2047);
  } else {
    FUZZ_CHECK(client.login_status() == wirra::kLoginStatusFailed);
  }
  return 0;
}
