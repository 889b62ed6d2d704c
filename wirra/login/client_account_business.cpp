// Account commands on the login server, plain string lists both ways.
#include "wirra/login/client_account_business.h"

#include <string>

#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr uint16_t kCmdCheckPhone = 10;
constexpr uint16_t kCmdGetCaptcha = 11;
constexpr uint16_t kCmdSendCaptcha = 12;
constexpr uint16_t kCmdRegister = 13;
constexpr uint16_t kCmdModifyPassword = 14;
constexpr uint32_t kRequestListBytes = 1024;
constexpr int32_t kAccountTimeoutSeconds = 3;

template <class F>
void ForEachToken(std::string_view text, size_t max_length, F&& f) {
  while (!text.empty()) {
    size_t cut = text.find(';');
    std::string_view token = text.substr(0, cut).substr(0, max_length);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
    if (!token.empty()) f(token);
  }
}

}  // namespace

ClientAccountBusiness& ClientAccountBusiness::Instance() {
  static ClientAccountBusiness instance;
  return instance;
}

std::string ClientAccountBusiness::BuildAddressList(std::string_view hosts,
                                                    std::string_view ports) {
  std::string list;
  ForEachToken(hosts, 79, [&](std::string_view host) {
    ForEachToken(ports, 39, [&](std::string_view port) {
      if (!list.empty()) list += ';';
      list.append(host).append(":").append(port);
    });
  });
  return list;
}

void ClientAccountBusiness::Connect(std::string_view hosts, std::string_view ports) {
  m_timeout = kAccountTimeoutSeconds;
  sethost(BuildAddressList(hosts, ports));
  if (!connect(nullptr)) {
    WLOG(ERROR) << "ClientAccountBusiness connect fail " << " server addr=" << m_hosts;
  }
  m_connected_flag = is_connected();
}

void ClientAccountBusiness::Disconnect() {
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

bool ClientAccountBusiness::Exchange(uint16_t command,
                                     std::initializer_list<std::string_view> fields,
                                     std::string* reply_body) {
  std::string list(kRequestListBytes, '\0');
  list.resize(WriteStringList(fields, reinterpret_cast<uint8_t*>(list.data()), kRequestListBytes));
  PacketWriter writer;
  writer.Build(0, command, list);
  PacketReader reader;
  if (!SendPacketAndReadReply(writer, reader)) return false;
  const uint8_t* body = reader.Body();
  reply_body->assign(body == nullptr ? "" : reinterpret_cast<const char*>(body),
                     body == nullptr ? 0 : reader.Header().body_length);
  return true;
}

int32_t ClientAccountBusiness::CheckMobilePhoneAvailable(std::string_view phone, int32_t n) {
  WLOG(ERROR) << "ClientAccountBusiness::CheckMobilePhoneAvailable phone=" << phone;
  if (!m_connected_flag) {
    WLOG(ERROR) << "CheckMobilePhoneAvailable is not connect to server";
    return 0;
  }
  m_phone.assign(phone);
  std::string body;
  if (!Exchange(kCmdCheckPhone, {m_phone, std::to_string(n)}, &body)) return 0;
  StringListReader reply(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string result = reply.Next(79);
  const std::string status = reply.Next(9);
  if (result == "ok") {
    WLOG(TRACE) << "CheckMobilePhoneAvailable ok status=" << status;
    return static_cast<int32_t>(TextToInt64(status));
  }
  WLOG(ERROR) << "CheckMobilePhoneAvailable  return  " << result;
  return 0;
}

bool ClientAccountBusiness::GetCaptcha(std::string_view phone_no, int32_t business_type) {
  WLOG(ERROR) << "ClientAccountBusiness::GetCaptcha phone_no=" << phone_no
              << "business_type=" << business_type;
  if (!m_connected_flag) {
    WLOG(ERROR) << "ClientAccountBusiness::GetCaptcha is not connect to server";
    return false;
  }
  std::string body;
  if (!Exchange(kCmdGetCaptcha, {m_phone, std::to_string(business_type)}, &body)) return false;
  StringListReader reply(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string result = reply.Next(79);
  if (result == "ok") {
    m_token = reply.Next(1023);
    m_business_type = business_type;
    WLOG(TRACE) << "ClientAccountBusiness::GetCaptcha ok token=" << MaskSecret(m_token);
    return true;
  }
  if (result == "refuse") {
    WLOG(ERROR) << "ClientAccountBusiness::GetCaptcha return refuse ";
  } else {
    WLOG(ERROR) << "ClientAccountBusiness::GetCaptcha return  " << result;
  }
  return false;
}

bool ClientAccountBusiness::SendCaptcha(std::string_view phone_no, std::string_view check_code) {
  WLOG(ERROR) << "ClientAccountBusiness::SendCaptcha phone_no=" << phone_no
              << "check_code=" << MaskSecret(check_code) << "token=" << MaskSecret(m_token);
  if (!m_connected_flag) {
    WLOG(ERROR) << "ClientAccountBusiness::SendCaptcha is not connect to server";
    return false;
  }
  m_check_code.assign(check_code);
  std::string body;
  if (!Exchange(kCmdSendCaptcha,
                {m_phone, std::to_string(m_business_type), m_check_code, m_token}, &body)) {
    return false;
  }
  StringListReader reply(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string result = reply.Next(79);
  if (result == "ok") {
    WLOG(TRACE) << "ClientAccountBusiness::SendCaptcha ok";
    return true;
  }
  if (result == "refuse") {
    WLOG(ERROR) << "ClientAccountBusiness::SendCaptcha return refuse ";
  } else {
    WLOG(ERROR) << "ClientAccountBusiness::SendCaptcha return  " << result;
  }
  return false;
}

const std::string& ClientAccountBusiness::RegistNewUser(std::string_view phone_no,
                                                        std::string_view first,
                                                        std::string_view second,
                                                        int32_t number) {
  WLOG(ERROR) << "ClientAccountBusiness::RegistNewUser phone_no=" << phone_no
              << "check_code=" << MaskSecret(m_check_code) << "token=" << MaskSecret(m_token);
  m_registration.clear();
  if (!m_connected_flag) {
    WLOG(ERROR) << "ClientAccountBusiness::RegistNewUser is not connect to server";
    return m_registration;
  }
  std::string body;
  if (!Exchange(kCmdRegister,
                {m_phone, first, second, std::to_string(number), std::to_string(m_business_type),
                 m_check_code, m_token},
                &body)) {
    return m_registration;
  }
  StringListReader reply(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string result = reply.Next(79);
  if (result == "ok") {
    m_registration = reply.Next(79);
    close();
    WLOG(TRACE) << "ClientAccountBusiness::RegistNewUser ok";
    return m_registration;
  }
  if (result == "refuse") {
    WLOG(ERROR) << "ClientAccountBusiness::RegistNewUser return refuse ";
  } else {
    WLOG(ERROR) << "ClientAccountBusiness::RegistNewUser return  " << result;
  }
  return m_registration;
}

bool ClientAccountBusiness::ModifyPassword(std::string_view first, std::string_view second) {
  WLOG(ERROR) << "ClientAccountBusiness::ModifyPassword check_code=" << MaskSecret(m_check_code)
              << " token=" << MaskSecret(m_token);
  if (!m_connected_flag) {
    WLOG(ERROR) << "ClientAccountBusiness::ModifyPassword is not connect to server";
    return false;
  }
  std::string body;
  if (!Exchange(kCmdModifyPassword, {first, second, m_check_code, m_token}, &body)) return false;
  StringListReader reply(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  const std::string result = reply.Next(79);
  if (result == "ok") {
    close();
    WLOG(TRACE) << "ClientAccountBusiness::ModifyPassword ok";
    return true;
  }
  if (result == "refuse") {
    WLOG(ERROR) << "ClientAccountBusiness::ModifyPassword return refuse ";
  } else {
    WLOG(ERROR) << "ClientAccountBusiness::ModifyPassword return  " << result;
  }
  return false;
}

}  // namespace wirra
