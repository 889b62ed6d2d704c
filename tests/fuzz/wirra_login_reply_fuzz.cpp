// wirra's login replies: the whole three-step login runs against a scripted
// server that stands in for the network (no socket). The server is written
// from the byte layouts with OpenSSL for its crypto: it reads each request
// (the session key out of the RSA-OAEP step, the token step under that key)
// and answers with texts of the input, or with a raw reply body. Input: an
// op byte, then the fields separated by 0x1E: step-1 result, server key,
// step-2 result, need-verify, user id, step-3 result, session token, raw
// body. Op 1 to 3 sends the raw body in place of that step's reply.
#include <memory>
#include <string>
#include <vector>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/login/client_login.h"
#include "wirra/test_login_server.h"
#include "fuzz/wirra_scripted_server.h"

namespace {

const char kLoginId[] = "alice";
const char kToken[] = "token";
const char kLimitIdentity[] = "teacher";
const char kLocalVersion[] = "3.1.0";

wirra_test::RefRsaKey& ServerKey() {
  static auto* key = new wirra_test::RefRsaKey(2048);  // lives for the process
  return *key;
}

struct Script {
  std::string step1_result, server_key, step2_result, need_verify, userid, step3_result,
      session_token, raw;
  int raw_step = 0;
};

// The server's side of the three steps; client is the login it answers.
wirra_fuzz::Reply Answer(const Script& script, const wirra::ClientLogin& client, uint16_t module,
                         uint16_t command, const std::string& body) {
  FUZZ_CHECK(module == 0);
  const wirra::AesCipherKey& session = client.session_key();
  const std::string key(reinterpret_cast<const char*>(session.key),
                        static_cast<size_t>(session.key_length));
  const std::string iv(reinterpret_cast<const char*>(session.iv), 16);
  std::vector<std::string> fields;
  std::string reply;
  switch (command) {
    case 1:
      FUZZ_CHECK(wirra_test::ParseStringList(body, &fields));
      FUZZ_CHECK(fields == std::vector<std::string>{kLocalVersion});
      reply = wirra_test::BuildStringList(
          {script.step1_result,
           script.server_key.empty() ? ServerKey().PublicKeyHex() : script.server_key});
      break;
    case 2: {
      // Readable only under the server's own key.
      std::string plain;
      if (script.server_key.empty()) {
        FUZZ_CHECK(ServerKey().OaepDecrypt(body, &plain));
        FUZZ_CHECK(wirra_test::ParseStringList(plain, &fields));
        FUZZ_CHECK((fields == std::vector<std::string>{kLoginId, session.KeyHex(), session.IvHex(),
                                                       kLimitIdentity}));
      }
      reply = wirra_test::RefAesCbcEncrypt(
          key, iv, wirra_test::BuildStringList({script.step2_result, script.need_verify, script.userid}));
      break;
    }
    case 3: {
      bool ok = false;
      const std::string plain = wirra_test::RefAesCbcDecrypt(key, iv, body, &ok);
      FUZZ_CHECK(ok && wirra_test::ParseStringList(plain, &fields) && fields.size() == 8);
      FUZZ_CHECK(fields[1] == kToken && fields[6] == kLocalVersion);
      reply = wirra_test::RefAesCbcEncrypt(
          key, iv, wirra_test::BuildStringList({script.step3_result, script.session_token, ""}));
      break;
    }
    default:
      FUZZ_CHECK(false);
  }
  if (script.raw_step == command) reply = script.raw;
  return {command, reply};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  ServerKey();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  Script script;
  for (std::string* field : {&script.step1_result, &script.server_key, &script.step2_result,
                             &script.need_verify, &script.userid, &script.step3_result,
                             &script.session_token}) {
    field->assign(in.Field("\x1e"));
  }
  script.raw.assign(in.Rest());
  script.raw_step = op % 4;

  const wirra::ClientLogin* self = nullptr;
  wirra_fuzz::Scripted<wirra::ClientLogin> client(
      [&](uint16_t module, uint16_t command, const std::string& body) {
        return Answer(script, *self, module, command, body);
      });
  self = &client;
  const int32_t result = client.login("login.example:8000", kLoginId, kToken, 0, 0,
                                      kLimitIdentity, "machine", kLocalVersion, "device");
  FUZZ_CHECK(result >= wirra::kLoginOk && result <= wirra::kLoginOtherError);
  FUZZ_CHECK(client.exchanges() <= 3);
  if (result == wirra::kLoginOk) {
    FUZZ_CHECK(client.exchanges() == 3);
    FUZZ_CHECK(client.login_status() == wirra::kLoginStatusLoggedIn);
    FUZZ_CHECK(!client.need_verify_code());
    FUZZ_CHECK(client.session_token().size() <= 199);
    FUZZ_CHECK(client.server_key().size() <= 2047);
    // Texts within their bounds arrive as the server sent them.
    if (script.raw_step == 0 && script.session_token.size() <= 199 &&
        script.session_token.find('\0') == std::string::npos) {
      FUZZ_CHECK(client.session_token() == script.session_token);
    }
  } else {
    FUZZ_CHECK(client.login_status() == wirra::kLoginStatusFailed);
  }
  return 0;
}
