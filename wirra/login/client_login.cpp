// The login client's three steps and the file-server command exchange.
#include "wirra/login/client_login.h"

#include <cryptopp/sha.h>

#include <string>

#include "wirra/fileupload/file_server_messages.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// Module and commands of the three login steps. The file-server exchange uses kFileServerModule
// instead.
constexpr uint16_t kLoginModule = 0;
constexpr uint16_t kCmdGetServerKey = 1;
constexpr uint16_t kCmdSessionKey = 2;
constexpr uint16_t kCmdVerifyToken = 3;
// Size limits for StringListBody: the small one for steps 1 and 2, the large one for the eight
// fields of step 3.
constexpr uint32_t kSmallListBytes = 1024;
constexpr uint32_t kLargeListBytes = 2048;

// A result text of a step other than "ok", with its code and its ERROR line.
struct StepFailure {
  const char* result;
  int32_t code;
  const char* line;
};

// Per-step result texts with their codes. A text not listed maps to kLoginOtherError in
// StepFailureCode.
constexpr StepFailure kStep1Failures[] = {
    {"refuse", kLoginRefused, "ClientLogin DoLoginStep1 return refuse "},
};
constexpr StepFailure kStep2Failures[] = {
    {"user_err", kLoginUserError, "ClientLogin DoLoginStep2 return RESULT_USER_ERR "},
    {"identity_err", kLoginIdentityError,
     "ClientLogin DoLoginStep2 return LOGIN_RESULT_IDENTITY_ERR "},
    {"service_err", kLoginServiceError, "ClientLogin DoLoginStep2 return RESULT_SERVICE_ERR "},
};
constexpr StepFailure kStep3Failures[] = {
    {"token_err", kLoginTokenError, "ClientLogin DoLoginStep3 return RESULT_PASSWORD_ERR "},
    {"veiryfy_err", kLoginVerifyError, "ClientLogin DoLoginStep3 return RESULT_TOKEN_ERR "},
    {"service_err", kLoginServiceError, "ClientLogin DoLoginStep3 return RESULT_SERVICE_ERR "},
};

// The code of a result other than "ok" (compared byte for byte), logged at
// ERROR under the step's name: a known text with its own line, any other
// text with other_line followed by the text.
template <size_t N>
int32_t StepFailureCode(std::string_view step, const std::string& result,
                        const StepFailure (&rows)[N], const char* other_line) {
  // Rows are tried in order, and the first equal text wins.
  for (const StepFailure& row : rows) {
    if (result == row.result) {
      WLOG_NAMED(kLogError, step) << row.line;
      return row.code;
    }
  }
  WLOG_NAMED(kLogError, step) << other_line << result;
  return kLoginOtherError;
}

}  // namespace

// Checks the server's hex key against a hex pin. A 32-byte pin is compared with the SHA-256 of the
// decoded key; a pin of any other length is compared with the decoded key itself.
bool ServerKeyMatchesPin(std::string_view server_key_hex, std::string_view pin) {
  const std::string pin_bytes = HexDecodeToString(pin);
  // An empty pin accepts any server key. A non-empty pin that decodes to no bytes rejects every
  // key.
  if (pin_bytes.empty()) return pin.empty();
  const std::string der = HexDecodeToString(server_key_hex);
  if (der.empty()) return false;
  // For example, a 64-character hex pin decodes to 32 bytes and is taken as a digest.
  if (pin_bytes.size() == CryptoPP::SHA256::DIGESTSIZE) {
    std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
    CryptoPP::SHA256().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                       reinterpret_cast<const CryptoPP::byte*>(der.data()),
                                       der.size());
    return digest == pin_bytes;
  }
  return der == pin_bytes;
}

// The constructor runs the same Reset, so a new object starts idle with a fresh session key.
ClientLogin::ClientLogin() { Reset(); }

void ClientLogin::Reset() {
  // The socket is closed first so no connection carries over, and each reset makes a new session
  // key.
  close();
  m_userid = 0;
  m_login_status.store(kLoginStatusIdle);
  m_cancel.store(0);
  m_session_key.Generate();
  m_server_key.clear();
  m_verify_text.clear();
  m_session_token.clear();
}

int32_t ClientLogin::login(std::string_view address_list, std::string_view loginid,
                           std::string_view token, int32_t token_type, int32_t token_os,
                           std::string_view limit_identity, std::string_view machine_info,
                           std::string_view local_version, std::string_view device_token) {
  WLOG(TRACE) << "ClientLogin login  loginid=" << loginid << " token=" << MaskSecret(token)
              << " token_type=" << token_type << " token_os=" << token_os
              << " server addr=" << address_list << " server token_type=" << token_type
              << " machine_info token_type=" << machine_info
              << " m_login_status=" << login_status();
  // Test and take in one step, so that of two threads starting a login on
  // this object only one runs it and the other gets "busy".
  int32_t status = login_status();
  // compare_exchange_weak reloads status on each failed attempt, including spurious ones, so the
  // tests run again on the current value. Idle and failed states go on to running.
  do {
    if (status == kLoginStatusRunning) return kLoginBusy;
    if (status == kLoginStatusLoggedIn) return kLoginOk;
  } while (!m_login_status.compare_exchange_weak(status, kLoginStatusRunning));
  // The cancel flag is cleared only after the login is taken, so a caller that gets "busy" never
  // resets a running login's cancel.
  m_cancel.store(0);
  sethost(address_list);
  m_loginid.assign(loginid);
  // The credential is masked in every line from now on.
  m_masked_token.Set(token);
  m_token.assign(token);
  m_token_type = token_type;
  m_token_os = token_os;
  m_limit_identity.assign(limit_identity);
  m_machine_info.assign(machine_info);
  m_local_version.assign(local_version);
  m_device_token.assign(device_token);

  int32_t result;
  // connect watches m_cancel, so a cancel during the connect reports kLoginCancelled rather than a
  // network error.
  if (!connect(&m_cancel)) {
    WLOG(ERROR) << "ClientLogin connect fail  loginid=" << m_loginid
                << " server addr=" << address_list;
    result = m_cancel.load() != 0 ? kLoginCancelled : kLoginNetError;
  } else {
    result = DoLoginStep1();
    // A cancel seen after a step overrides that step's result, even a success.
    if (m_cancel.load() != 0) {
      result = kLoginCancelled;
    } else if (result == kLoginOk) {
      result = DoLoginStep2();
    }
    if (m_cancel.load() != 0) {
      result = kLoginCancelled;
    } else if (result == kLoginOk) {
      // Step 3 is not attempted when step 2 asks for a verify code, and the login fails with
      // kLoginOtherError.
      if (m_need_verify_code) {
        result = kLoginOtherError;
      } else {
        result = DoLoginStep3();
        if (result == kLoginOk) {
          // On success the connection stays open for SendCmdAndReadReply. Release order makes the
          // writes above visible to a thread that acquires the status.
          m_login_status.store(kLoginStatusLoggedIn, std::memory_order_release);
          return kLoginOk;
        }
      }
    }
  }
  // Every failure closes the socket and marks the login failed, which lets a later login call
  // start again.
  close();
  m_login_status.store(kLoginStatusFailed);
  return result;
}

int32_t ClientLogin::DoLoginStep1() {
  WLOG(TRACE) << "ClientLogin DoLoginStep1 send msg=" << m_local_version;
  std::string reply;
  // Step 1 sends only the local version, unencrypted.
  if (!Request(kLoginModule, kCmdGetServerKey, StringListBody({m_local_version}, kSmallListBytes),
               reply)) {
    return kLoginNetError;
  }
  StringListReader fields(reply);
  const std::string result = fields.Next(79);
  // The server key, up to 2047 characters, is stored before the pin check so the log lines can
  // show it.
  const std::string server_key = fields.Next(2047);
  if (result == kReplyOk) {
    m_server_key = server_key;
    WLOG(TRACE) << "ClientLogin DoLoginStep1 RESULT_OK  rsa_pubkey= " << m_server_key;
    // A key that fails the pin ends the login with kLoginOtherError before step 2 encrypts
    // anything to it.
    if (!ServerKeyMatchesPin(m_server_key, m_server_key_pin)) {
      WLOG(ERROR) << "ClientLogin DoLoginStep1 server key differs from the pinned key, server addr="
                  << m_hosts;
      return kLoginOtherError;
    }
    return kLoginOk;
  }
  return StepFailureCode("ClientLogin::DoLoginStep1", result, kStep1Failures,
                         "ClientLogin DoLoginStep1 return  ");
}

int32_t ClientLogin::DoLoginStep2() {
  const std::string key_hex = m_session_key.KeyHex();
  const std::string iv_hex = m_session_key.IvHex();
  // The session key hex is masked before any line could show it.
  m_masked_session_key.Set(key_hex);
  const std::string plain =
      StringListBody({m_loginid, key_hex, iv_hex, m_limit_identity}, kSmallListBytes);
  WLOG(TRACE) << "ClientLogin DoLoginStep2 send msg datalen=" << plain.size();

  std::string cipher;
  // The session key and IV travel only RSA-OAEP encrypted under the server key from step 1. The
  // reply is then decrypted with that session key.
  if (!RsaOaepEncrypt(cipher, m_server_key, plain)) {
    WLOG(TRACE) << "ClientLogin DoLoginStep2 rsa encrypt error key=" << m_server_key;
    return kLoginOtherError;
  }
  std::string reply, plain_reply;
  if (!Request(kLoginModule, kCmdSessionKey, cipher, reply)) return kLoginNetError;
  AesDecrypt(reply, plain_reply);
  StringListReader fields(plain_reply);
  const std::string result = fields.Next(79);
  // Fields are read in reply order even on failure; only an "ok" result makes them take effect.
  const std::string need_verify = fields.Next(79);
  const std::string userid = fields.Next(79);
  if (result == kReplyOk) {
    m_need_verify_code = ParseBoolText(need_verify.c_str());
    // The user id is kept for step 3, which sends it back as text.
    m_userid = TextToInt64(userid);
    WLOG(TRACE) << "ClientLogin DoLoginStep2 RESULT_OK  need_verify_code= " << need_verify;
    return kLoginOk;
  }
  return StepFailureCode("ClientLogin::DoLoginStep2", result, kStep2Failures,
                         "ClientLogin DoLoginStep2 return  ");
}

int32_t ClientLogin::DoLoginStep3() {
  const std::string userid = std::to_string(m_userid);
  const std::string token_type = std::to_string(m_token_type);
  const std::string token_os = std::to_string(m_token_os);
  const std::string plain =
      StringListBody({userid, m_token, token_type, m_device_token, m_verify_text, m_machine_info,
                      m_local_version, token_os},
                     kLargeListBytes);
  WLOG(TRACE) << "ClientLogin DoLoginStep3 send datalen=" << plain.size();

  std::string cipher;
  // Step 3 is AES-encrypted with the session key sent in step 2. If encryption fails, cipher is
  // empty and is sent as it is.
  AesEncrypt(plain, cipher);
  std::string reply, plain_reply;
  if (!Request(kLoginModule, kCmdVerifyToken, cipher, reply)) return kLoginNetError;
  AesDecrypt(reply, plain_reply);
  StringListReader fields(plain_reply);
  const std::string result = fields.Next(79);
  const std::string session_token = fields.Next(199);
  fields.Next(199);  // a third field the client does not use
  if (result == kReplyOk) {
    // The session token is masked before it is stored and logged.
    m_masked_session_token.Set(session_token);
    m_session_token = session_token;
    WLOG(TRACE) << "ClientLogin DoLoginStep3 RESULT_OK  session_token= "
                << MaskSecret(m_session_token);
    return kLoginOk;
  }
  return StepFailureCode("ClientLogin::DoLoginStep3", result, kStep3Failures,
                         "ClientLogin DoLoginStep3 return  ");
}

bool ClientLogin::SendPacketAndReadReply(PacketWriter& writer, PacketReader& reader) {
  return wirra::SendPacketAndReadReply(*this, writer, reader,
                                       ExchangeLogContext{"ClientLogin", &m_loginid});
}

bool ClientLogin::Request(uint16_t module, uint16_t command, std::string_view body,
                          std::string& reply_body, uint16_t* reply_command) {
  PacketWriter writer;
  writer.Build(module, command, body);
  PacketReader reader;
  if (!SendPacketAndReadReply(writer, reader)) return false;
  reply_body.assign(reader.BodyView());
  // reply_command is optional; SendCmdAndReadReply passes it to check that the reply answers the
  // same command.
  if (reply_command != nullptr) *reply_command = reader.Header().command;
  return true;
}

bool ClientLogin::SendCmdAndReadReply(uint16_t command, std::string_view request,
                                      std::string& reply) {
  // Cleared first, so every false return leaves an empty reply.
  reply.clear();
  std::string cipher, reply_body;
  AesEncrypt(request, cipher);
  uint16_t reply_command = 0;
  if (!Request(kFileServerModule, command, cipher, reply_body, &reply_command)) return false;
  // A reply to a different command is rejected without being decrypted.
  if (reply_command != command) return false;
  AesDecrypt(reply_body, reply);
  return true;
}

void ClientLogin::AesEncrypt(std::string_view plain, std::string& out) const {
  AesEncrypt(m_session_key, plain, out);
}

void ClientLogin::AesDecrypt(std::string_view cipher, std::string& out) const {
  AesDecrypt(m_session_key, cipher, out);
}

void ClientLogin::AesEncrypt(const AesCipherKey& key, std::string_view plain, std::string& out) {
  platform::StatusOr<std::string> cipher = key.EncryptCbc(plain);
  // On failure, out is set empty and the error is logged, so callers see an empty result rather
  // than a status.
  out = cipher.ok() ? std::move(cipher).value() : std::string();
  if (!cipher.ok()) WLOG(ERROR) << "AES_Encrypt error, msg=" << cipher.status().message();
}

void ClientLogin::AesDecrypt(const AesCipherKey& key, std::string_view cipher, std::string& out) {
  platform::StatusOr<std::string> plain = key.DecryptCbc(cipher);
  out = plain.ok() ? std::move(plain).value() : std::string();
  if (!plain.ok()) WLOG(ERROR) << "AES_Decrypt error, msg=" << plain.status().message();
}

}  // namespace wirra
