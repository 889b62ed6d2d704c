// ClientLogin: the three-step encrypted login (server key, session key under
// RSA-OAEP, password or token under AES) on one TCP connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret_mask.h"
#include "wirra/utils/aes_cipher_key.h"
#include "wirra/utils/client_tcp_socket.h"

namespace wirra {

// Result codes of ClientLogin::login and of its steps.
enum ClientLoginResult : int32_t {
  kLoginOk = 1,
  kLoginBusy = 2,
  kLoginNetError = 3,
  kLoginUserError = 4,
  kLoginIdentityError = 5,
  kLoginTokenError = 6,
  kLoginVerifyError = 7,
  kLoginRefused = 8,
  kLoginServiceError = 9,
  kLoginCancelled = 11,
  kLoginOtherError = 12,
};

// m_login_status values.
enum ClientLoginStatus : int32_t {
  kLoginStatusIdle = 0,
  kLoginStatusRunning = 1,
  kLoginStatusLoggedIn = 2,
  kLoginStatusFailed = 3,
};

// True when the server's key (hex DER) is the pinned one. The pin is either
// the whole key as hex DER or the SHA-256 of the DER as 64 hex digits; case
// and non-digit characters do not matter. An empty pin accepts every key.
bool ServerKeyMatchesPin(std::string_view server_key_hex, std::string_view pin);

class ClientLogin : public ClientTcpSocket {
 public:
  ClientLogin();
  ~ClientLogin() override = default;

  // Closes the connection, forgets the session and makes a new session key.
  void Reset();

  // Runs the whole login on the calling thread; a ClientLoginResult code.
  int32_t login(std::string_view address_list, std::string_view loginid, std::string_view token,
                int32_t token_type, int32_t token_os, std::string_view limit_identity,
                std::string_view machine_info, std::string_view local_version,
                std::string_view device_token);

  int32_t DoLoginStep1();
  int32_t DoLoginStep2();
  int32_t DoLoginStep3();

  virtual bool SendPacketAndReadReply(PacketWriter& writer, PacketReader& reader);
  // One file-server command (module 2) on the open connection, enciphered
  // with the session key both ways.
  bool SendCmdAndReadReply(uint16_t command, std::string_view request, std::string& reply);

  // AES-128-CBC under the session key; an error leaves out empty (logged).
  void AesEncrypt(std::string_view plain, std::string& out) const;
  void AesDecrypt(std::string_view cipher, std::string& out) const;
  // The same under a copy of a session key.
  static void AesEncrypt(const AesCipherKey& key, std::string_view plain, std::string& out);
  static void AesDecrypt(const AesCipherKey& key, std::string_view cipher, std::string& out);

  // With a pin set, a server key other than the pinned one fails the login
  // after step 1, before anything enciphered under it is sent.
  void SetPinnedServerKey(std::string pin) { m_server_key_pin = std::move(pin); }

  // Asks a running login to stop; safe from any thread.
  void Cancel() { m_cancel.store(1); }
  const std::atomic<uint8_t>& cancel_flag() const { return m_cancel; }

  int32_t login_status() const { return m_login_status.load(std::memory_order_acquire); }
  // Valid once login_status() is kLoginStatusLoggedIn.
  int64_t userid() const { return m_userid; }
  const std::string& session_token() const { return m_session_token; }
  const std::string& server_key() const { return m_server_key; }
  bool need_verify_code() const { return m_need_verify_code; }
  const AesCipherKey& session_key() const { return m_session_key; }

 private:
  // One request on the open connection; reply_body is the reply's body
  // (empty when it has none). False when the exchange failed.
  bool Request(uint16_t module, uint16_t command, std::string_view body, std::string& reply_body,
               uint16_t* reply_command = nullptr);

  std::string m_loginid;
  std::string m_token;
  int32_t m_token_type = 0;
  int32_t m_token_os = 0;
  std::string m_limit_identity;
  std::string m_machine_info;
  std::string m_local_version;
  std::string m_device_token;
  AesCipherKey m_session_key;
  std::string m_server_key;
  bool m_need_verify_code = false;
  std::string m_verify_text;  // never filled; step 3 sends it empty
  std::string m_session_token;
  int64_t m_userid = 0;
  std::atomic<int32_t> m_login_status{kLoginStatusIdle};
  std::atomic<uint8_t> m_cancel{0};
  std::string m_server_key_pin;
  // The credential, the session key and the session token are masked in
  // every log line while the login lives.
  common::LiveSecretValue m_masked_token;
  common::LiveSecretValue m_masked_session_key;
  common::LiveSecretValue m_masked_session_token;
};

}  // namespace wirra
