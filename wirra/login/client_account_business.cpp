// Account commands on the login server, plain string lists both ways.
#include "wirra/login/client_account_business.h"

#include <string>

#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// Command numbers of the account exchange. RunCommand sends each of them with module 0.
constexpr uint16_t kCmdCheckPhone = 10;
constexpr uint16_t kCmdGetCaptcha = 11;
constexpr uint16_t kCmdSendCaptcha = 12;
constexpr uint16_t kCmdRegister = 13;
constexpr uint16_t kCmdModifyPassword = 14;
// Size limit given to StringListBody for every request list.
constexpr uint32_t kRequestListBytes = 1024;
// Seconds stored into m_timeout by each Connect.
constexpr int32_t kAccountTimeoutSeconds = 3;
// Longest result text read from a reply, in bytes.
constexpr size_t kResultBytes = 79;

// Calls f for each non-empty piece of text between ';' separators, each cut to max_length bytes.
// For example, "a;;bcdef" with max_length 3 gives "a" and "bcd".
template <class F>
void ForEachToken(std::string_view text, size_t max_length, F&& f) {
  while (!text.empty()) {
    size_t cut = text.find(';');
    std::string_view token = text.substr(0, cut).substr(0, max_length);
    // With no ';' left, the rest becomes the last token and text becomes empty, which ends the
    // loop. A trailing ';' also leaves an empty view and ends it.
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (!token.empty()) f(token);
  }
}

}  // namespace

std::string ClientAccountBusiness::BuildAddressList(std::string_view hosts,
                                                    std::string_view ports) {
  std::string list;
  // Hosts form the outer loop, so each host is paired with every port in turn: hosts "a;b" and
  // ports "1;2" give "a:1;a:2;b:1;b:2". Hosts keep at most 79 bytes and ports 39. An empty side
  // gives an empty list.
  ForEachToken(hosts, 79, [&](std::string_view host) {
    ForEachToken(ports, 39, [&](std::string_view port) {
      // The separator goes before every pair except the first, so the list has no leading or
      // trailing ';'.
      if (!list.empty()) list += ';';
      list.append(host).append(":").append(port);
    });
  });
  return list;
}

void ClientAccountBusiness::Connect(std::string_view hosts, std::string_view ports) {
  // The timeout and the host list are both set before connect, which uses them.
  m_timeout = kAccountTimeoutSeconds;
  sethost(BuildAddressList(hosts, ports));
  // The result is kept in m_connected_flag, which every command checks through IsConnectedFor.
  m_connected_flag = connect(nullptr);
  if (!m_connected_flag) {
    WLOG(ERROR) << "ClientAccountBusiness connect fail " << " server addr=" << m_hosts;
  }
}

void ClientAccountBusiness::Disconnect() {
  // Nothing is cleared when not connected, so the stored phone and token then stay.
  if (!is_connected()) return;
  close();
  m_phone.clear();
  m_token.clear();
  m_connected_flag = false;
}

bool ClientAccountBusiness::SendPacketAndReadReply(PacketWriter& writer, PacketReader& reader) {
  return wirra::SendPacketAndReadReply(*this, writer, reader,
                                       ExchangeLogContext{"ClientAccountBusiness", nullptr});
}

bool ClientAccountBusiness::IsConnectedFor(const CommandTexts& texts) const {
  if (m_connected_flag) return true;
  WLOG_NAMED(kLogError, texts.function) << texts.not_connected;
  return false;
}

bool ClientAccountBusiness::RunCommand(const CommandTexts& texts, uint16_t command,
                                       std::initializer_list<std::string_view> fields,
                                       std::string& body, StringListReader& reply) {
  PacketWriter writer;
  writer.Build(0, command, StringListBody(fields, kRequestListBytes));
  PacketReader reader;
  if (!SendPacketAndReadReply(writer, reader)) return false;
  // The body is copied into the caller's string because reply reads over it, so body must outlive
  // reply.
  body.assign(reader.BodyView());
  reply = StringListReader(body);
  // The first field is the result. The reader stays positioned behind it for the command's own
  // fields.
  const std::string result = reply.Next(kResultBytes);
  if (result == "ok") return true;
  // For a command with no refused line, "refuse" is logged through the return line with the text
  // appended.
  if (texts.refused != nullptr && result == "refuse") {
    WLOG_NAMED(kLogError, texts.function) << texts.refused;
  } else {
    WLOG_NAMED(kLogError, texts.function) << texts.returned << result;
  }
  return false;
}

int32_t ClientAccountBusiness::CheckMobilePhoneAvailable(std::string_view phone, int32_t n) {
  static constexpr CommandTexts kTexts = {
      "ClientAccountBusiness::CheckMobilePhoneAvailable",
      "CheckMobilePhoneAvailable is not connect to server", nullptr,
      "CheckMobilePhoneAvailable  return  "};
  WLOG(ERROR) << "ClientAccountBusiness::CheckMobilePhoneAvailable phone=" << MaskSecret(phone);
  if (!IsConnectedFor(kTexts)) return 0;
  // The phone is kept and sent again by GetCaptcha, SendCaptcha and RegistNewUser, so this check
  // comes first on the object.
  m_phone.assign(phone);
  std::string body;
  StringListReader reply(nullptr, 0);
  // 0 is returned both when not connected and when any exchange fails.
  if (!RunCommand(kTexts, kCmdCheckPhone, {m_phone, std::to_string(n)}, body, reply)) return 0;
  // The status field is read up to 9 bytes and converted to the integer that is returned.
  const std::string status = reply.Next(9);
  WLOG(TRACE) << "CheckMobilePhoneAvailable ok status=" << status;
  return static_cast<int32_t>(TextToInt64(status));
}

bool ClientAccountBusiness::GetCaptcha(std::string_view phone_no, int32_t business_type) {
  static constexpr CommandTexts kTexts = {
      "ClientAccountBusiness::GetCaptcha",
      "ClientAccountBusiness::GetCaptcha is not connect to server",
      "ClientAccountBusiness::GetCaptcha return refuse ",
      "ClientAccountBusiness::GetCaptcha return  "};
  WLOG(ERROR) << "ClientAccountBusiness::GetCaptcha phone_no=" << MaskSecret(phone_no)
              << "business_type=" << business_type;
  if (!IsConnectedFor(kTexts)) return false;
  std::string body;
  StringListReader reply(nullptr, 0);
  if (!RunCommand(kTexts, kCmdGetCaptcha, {m_phone, std::to_string(business_type)}, body,
                  reply)) {
    return false;
  }
  // The token, up to 1023 bytes, is registered as a secret before being logged, so the trace line
  // masks it. The token and the business type are sent by the later captcha, registration and
  // password commands.
  m_token = reply.Next(1023);
  common::AddSecretValue(m_token);
  m_business_type = business_type;
  WLOG(TRACE) << "ClientAccountBusiness::GetCaptcha ok token=" << MaskSecret(m_token);
  return true;
}

bool ClientAccountBusiness::SendCaptcha(std::string_view phone_no, std::string_view check_code) {
  static constexpr CommandTexts kTexts = {
      "ClientAccountBusiness::SendCaptcha",
      "ClientAccountBusiness::SendCaptcha is not connect to server",
      "ClientAccountBusiness::SendCaptcha return refuse ",
      "ClientAccountBusiness::SendCaptcha return  "};
  // The code is registered as a secret before the log line, so it never appears in clear.
  common::AddSecretValue(check_code);
  WLOG(ERROR) << "ClientAccountBusiness::SendCaptcha phone_no=" << MaskSecret(phone_no)
              << "check_code=" << MaskSecret(check_code) << "token=" << MaskSecret(m_token);
  if (!IsConnectedFor(kTexts)) return false;
  m_check_code.assign(check_code);
  std::string body;
  StringListReader reply(nullptr, 0);
  if (!RunCommand(kTexts, kCmdSendCaptcha,
                  {m_phone, std::to_string(m_business_type), m_check_code, m_token}, body,
                  reply)) {
    return false;
  }
  WLOG(TRACE) << "ClientAccountBusiness::SendCaptcha ok";
  return true;
}

const std::string& ClientAccountBusiness::RegistNewUser(std::string_view phone_no,
                                                        std::string_view first,
                                                        std::string_view second,
                                                        int32_t number) {
  static constexpr CommandTexts kTexts = {
      "ClientAccountBusiness::RegistNewUser",
      "ClientAccountBusiness::RegistNewUser is not connect to server",
      "ClientAccountBusiness::RegistNewUser return refuse ",
      "ClientAccountBusiness::RegistNewUser return  "};
  // Both new credentials are masked before any log line or send, and they stay masked until the
  // next registration or password change.
  m_masked_first.Set(first);
  m_masked_second.Set(second);
  WLOG(ERROR) << "ClientAccountBusiness::RegistNewUser phone_no=" << MaskSecret(phone_no)
              << "check_code=" << MaskSecret(m_check_code) << "token=" << MaskSecret(m_token);
  // Cleared first, so every failure path returns an empty text.
  m_registration.clear();
  if (!IsConnectedFor(kTexts)) return m_registration;
  std::string body;
  StringListReader reply(nullptr, 0);
  if (!RunCommand(kTexts, kCmdRegister,
                  {m_phone, first, second, std::to_string(number), std::to_string(m_business_type),
                   m_check_code, m_token},
                  body, reply)) {
    return m_registration;
  }
  // The registration text is read up to 79 bytes and kept in the member, so the returned reference
  // stays valid after the call.
  m_registration = reply.Next(79);
  // The socket is closed after a successful registration.
  close();
  WLOG(TRACE) << "ClientAccountBusiness::RegistNewUser ok";
  return m_registration;
}

bool ClientAccountBusiness::ModifyPassword(std::string_view first, std::string_view second) {
  static constexpr CommandTexts kTexts = {
      "ClientAccountBusiness::ModifyPassword",
      "ClientAccountBusiness::ModifyPassword is not connect to server",
      "ClientAccountBusiness::ModifyPassword return refuse ",
      "ClientAccountBusiness::ModifyPassword return  "};
  // As in RegistNewUser, masking comes before any log line.
  m_masked_first.Set(first);
  m_masked_second.Set(second);
  WLOG(ERROR) << "ClientAccountBusiness::ModifyPassword check_code=" << MaskSecret(m_check_code)
              << " token=" << MaskSecret(m_token);
  if (!IsConnectedFor(kTexts)) return false;
  std::string body;
  StringListReader reply(nullptr, 0);
  // Sends the check code from SendCaptcha and the token from GetCaptcha, so those calls run first
  // on this object.
  if (!RunCommand(kTexts, kCmdModifyPassword, {first, second, m_check_code, m_token}, body,
                  reply)) {
    return false;
  }
  // The socket is closed after success, as in registration.
  close();
  WLOG(TRACE) << "ClientAccountBusiness::ModifyPassword ok";
  return true;
}

}  // namespace wirra
