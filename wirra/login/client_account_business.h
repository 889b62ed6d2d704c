// ClientAccountBusiness: the plain account commands 10 to 14 on the login
// server (phone check, captcha request and answer, registration, password
// change), on one connection that the phone check opens.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/secret_mask.h"
#include "wirra/utils/client_tcp_socket.h"
#include "wirra/utils/net_packet.h"

namespace wirra {

class ClientAccountBusiness : public ClientTcpSocket {
 public:
  ClientAccountBusiness() = default;
  // The Library's account client (wirra/conn/library.h).
  static ClientAccountBusiness& Instance();

  // "h1:p1;h1:p2;h2:p1;..." from ";"-separated hosts and ports.
  static std::string BuildAddressList(std::string_view hosts, std::string_view ports);

  void Connect(std::string_view hosts, std::string_view ports);
  void Disconnect();

  int32_t CheckMobilePhoneAvailable(std::string_view phone, int32_t n);
  bool GetCaptcha(std::string_view phone_no, int32_t business_type);
  bool SendCaptcha(std::string_view phone_no, std::string_view check_code);
  // The registration text on success, else empty. Stays valid until the next
  // registration.
  const std::string& RegistNewUser(std::string_view phone_no, std::string_view first,
                                   std::string_view second, int32_t number);
  bool ModifyPassword(std::string_view first, std::string_view second);

  virtual bool SendPacketAndReadReply(PacketWriter& writer, PacketReader& reader);

  bool connected() const { return m_connected_flag; }
  const std::string& phone() const { return m_phone; }
  const std::string& token() const { return m_token; }
  const std::string& check_code() const { return m_check_code; }
  int32_t business_type() const { return m_business_type; }

 private:
  // A command's log texts: its function name and the lines of the three
  // failures (refused null: a refusal gets the return line).
  struct CommandTexts {
    const char* function;
    const char* not_connected;
    const char* refused;
    const char* returned;  // followed by the result
  };
  // False, with the command's line, unless the last Connect connected.
  bool IsConnectedFor(const CommandTexts& texts) const;
  // Sends one command and reads the reply's result. True on "ok", with
  // reply standing behind the result over body; any other result is logged.
  bool RunCommand(const CommandTexts& texts, uint16_t command,
                  std::initializer_list<std::string_view> fields, std::string& body,
                  StringListReader& reply);

  std::string m_check_code;
  std::string m_phone;
  std::string m_token;
  int32_t m_business_type = 0;
  bool m_connected_flag = false;
  std::string m_registration;
  // The new credentials of the last registration or password change, masked
  // in every log line until the next one.
  common::LiveSecretValue m_masked_first;
  common::LiveSecretValue m_masked_second;
};

}  // namespace wirra
