// Accounts by phone: the account pages' requests (every parameter value
// enciphered), the schools of a city, and the bound phone asked of the gate.
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/secret_mask.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/requests/web_settings.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

namespace talvo {
namespace {

enum class PhoneOp { kCheck, kSendCode, kPlain, kRegister };

// Extends WebRequest with what OnFinishPhone needs to read the reply. It is heap-allocated and
// released into the file task as its user pointer. OnFinishPhone takes it back, or
// StartPhoneRequest deletes it when no task starts.
struct PhoneRequest : WebRequest {
  // Selects the reply reading in OnFinishPhone: kCheck judges a phone check, kSendCode returns the
  // code record with its token, kRegister reports the new user id, kPlain reports only success or
  // failure.
  PhoneOp op = PhoneOp::kPlain;
  std::string name;  // what the event's message echoes
  // Read only for kCheck. When true, success means the server refused the phone with erron 1, not
  // that it accepted it.
  bool check_exist = false;
  // Value-initialized, so the token stays an empty text unless a string token comes back. For
  // kSendCode it goes out as the event's single record of sizeof code bytes.
  NConnCheckCodeInfo code{};
};

using Pairs = std::vector<std::pair<const char*, std::string>>;

// The phone number and the secrets of an account request (verification code,
// its token, a new password) are masked in every log line from now on, the
// event messages that echo them included.
void MaskInLogs(std::initializer_list<const char*> values) {
  // NullToEmpty turns a null pointer from the host into an empty text before it is registered, so
  // null arguments can be passed here.
  for (const char* value : values) common::AddSecretValue(NullToEmpty(value));
}

// Builds a form body of name=value pairs joined by "&"; names stay plain and only values are
// enciphered with the phone key. For {{"phone","x"},{"type","2"}} the result is "phone=" plus the
// cipher of x, "&type=", then the cipher of 2. No pairs give an empty body.
std::string EncryptedBody(const Pairs& pairs) {
  std::string body;
  for (const auto& [name, value] : pairs) {
    if (!body.empty()) body += "&";
    body += std::string(name) + "=" + EncryptWebParam(value, PhoneParamKey());
  }
  return body;
}

// Looks up the URL under ("apis", key). An empty result, also when no manager is available, is
// what callers take as nothing to send.
std::string ApisUrl(const char* key) {
  ManagerRef manager = AcquireManager();
  return manager ? manager->FindUrlString("apis", key) : std::string();
}

// The failure text of a reply: "errstr", or "neterror" when nothing usable came.
std::string FailureText(const WebReply& reply) {
  // A failed transfer or a body that is not JSON leaves no errstr to read, so the fixed text
  // "neterror" is used.
  if (reply.status == WebReply::kTransferFailed || reply.status == WebReply::kNotJson) {
    return "neterror";
  }
  return JsonText(reply.root["errstr"]);
}

// Completion callback of every phone request. Wrapping the user pointer in a unique_ptr frees the
// request on every return path. Each case posts the request's event with result 1 on success or 2
// with FailureText.
void OnFinishPhone(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                   void* user, const char*) {
  std::unique_ptr<PhoneRequest> request(static_cast<PhoneRequest*>(user));
  WebReply reply = ReadWebReply(ok != 0, text, WebReplyConvention::kKeys);
  // Separates a server reply from a transport failure. Only the existence check needs it, because
  // there a failure reply is the wanted outcome.
  const bool answered =
      reply.status != WebReply::kTransferFailed && reply.status != WebReply::kNotJson;
  switch (request->op) {
    case PhoneOp::kCheck: {
      bool success = reply.ok();
      if (request->check_exist) {
        const Json::Value& erron = reply.root["erron"];
        // Success is inverted for an existence check: the server must have answered, refused the
        // request, and given erron 1. erron goes through SafeAtoi whether it came as a number or a
        // text, so erron 1 and "1" both succeed, while erron 2 fails with errstr.
        success = answered && !reply.ok() &&
                  SafeAtoi(erron.isIntegral() ? erron.asString().c_str()
                                              : JsonText(erron).c_str()) == 1;
      }
      // On success the event message echoes the text kept in name, here the phone number.
      if (success) return PostWebEvent(*request, 1, 0, request->name.c_str(), nullptr, 0, 0);
      return PostWebEvent(*request, 2, 0, FailureText(reply).c_str(), nullptr, 0, 0);
    }
    case PhoneOp::kSendCode: {
      if (reply.ok()) {
        const Json::Value& token = reply.root["token"];
        // The token is copied only when it is a JSON string. SafeStrCopy truncates it to the token
        // field, and it is masked in later log lines because it is a secret.
        if (token.isString()) {
          SafeStrCopy(request->code.token, JsonText(token).c_str(), sizeof request->code.token);
          common::AddSecretValue(request->code.token);
        }
        return PostWebEvent(*request, 1, 0, request->name.c_str(), &request->code, 1,
                            sizeof request->code);
      }
      // A failure still posts the code record, so the host gets back the phone and codetype it
      // asked with.
      return PostWebEvent(*request, 2, 0, FailureText(reply).c_str(), &request->code, 1,
                          sizeof request->code);
    }
    case PhoneOp::kRegister: {
      if (reply.ok()) {
        const Json::Value& id = reply.root["userid"];
        // The user id is parsed with SafeAtoi whether it came as a number or a text. It goes out
        // both as the event's id and as its decimal message.
        const int64_t userid = int64_t(
            SafeAtoi(id.isIntegral() ? id.asString().c_str() : JsonText(id).c_str()));
        return PostWebEvent(*request, 1, userid, std::to_string(userid).c_str(), nullptr, 0, 0);
      }
      return PostWebEvent(*request, 2, 0, FailureText(reply).c_str(), nullptr, 0, 0);
    }
    case PhoneOp::kPlain:
      if (reply.ok()) return PostWebEvent(*request, 1, 0, request->name.c_str(), nullptr, 0, 0);
      return PostWebEvent(*request, 2, 0, FailureText(reply).c_str(), nullptr, 0, 0);
  }
}

// Starts an account-page request with host context 0: a GET of url, or a
// POST of body when body is given.
int32_t StartPhoneRequest(const std::string& url, const std::string* body,
                          std::unique_ptr<PhoneRequest> request, const char* export_name) {
  // Without a URL nothing is queued, and the unique_ptr frees the request on return.
  if (url.empty()) {
    LogMessage("%s: no account page configured", export_name);
    return 0;
  }
  // Context 0 sends the event to host context 0 rather than to a session's context. The user id
  // comes from the file task manager's logged-in user.
  request->context = 0;
  request->userid = GetFileTaskManager()->GetLoginUserId();
  // From here the task owns the request through its user pointer. The task name points into
  // user->name, which stays valid as long as the request lives.
  PhoneRequest* user = request.release();
  int32_t task = body != nullptr
                     ? GetFileTaskManager()->AddPostTextTask(0, url.c_str(), body->c_str(), user,
                                                             &OnFinishPhone, user->name.c_str())
                     : GetFileTaskManager()->AddDownloadTextTask(0, url.c_str(), user,
                                                                 &OnFinishPhone,
                                                                 user->name.c_str());
  // A task id of 0 is treated as not queued, so the request is deleted here.
  if (task == 0) {
    delete user;
    return 0;
  }
  return 1;
}

// Shared by the availability and existence checks. The phone is registered for masking before the
// first log line, so even that line shows it masked. It returns 0 without a URL.
int32_t CheckPhone(const char* phone, bool exist, int32_t event, const char* export_name) {
  MaskInLogs({phone});
  LogMessage("%s phone=%s", export_name, NullToEmpty(phone));
  std::string url = ApisUrl("check_mobile_phone_available");
  if (url.empty()) return 0;
  auto request = std::make_unique<PhoneRequest>();
  request->op = PhoneOp::kCheck;
  request->event = event;
  request->check_exist = exist;
  request->name = NullToEmpty(phone);
  // The phone goes into the GET URL as the enciphered query parameter "phone".
  url = WebUrl(url).Set("phone", EncryptWebParam(NullToEmpty(phone), PhoneParamKey())).str();
  return StartPhoneRequest(url, nullptr, std::move(request), export_name);
}

// Sends pairs as an enciphered form POST to the apis URL under key. name is the text the success
// event echoes for kPlain.
int32_t PostPhone(const char* key, const Pairs& pairs, PhoneOp op, int32_t event,
                  const std::string& name, const char* export_name) {
  auto request = std::make_unique<PhoneRequest>();
  request->op = op;
  request->event = event;
  request->name = name;
  const std::string body = EncryptedBody(pairs);
  return StartPhoneRequest(ApisUrl(key), &body, std::move(request), export_name);
}


// Reads the reply under the kResult convention, and the event id is request->target, the city id.
// data must be an array or null and hold at most kMaxWebListRecords entries, otherwise result 2 is
// posted. A null data posts result 1 with zero records.
void OnFinishSchoolsInCity(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                           void* user, const char*) {
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  WebReply reply = ReadWebReply(ok != 0, text, WebReplyConvention::kResult);
  const Json::Value& data = reply.root["data"];
  if (!reply.ok() || !(data.isArray() || data.isNull()) || data.size() > kMaxWebListRecords) {
    return PostWebEvent(*request, 2, request->target, nullptr, nullptr, 0, 0);
  }
  std::vector<NConnCitySchool> records;
  for (const Json::Value& item : data) {
    // Entries that are not objects are skipped without failing the list, so data holding three
    // objects and one string gives three records.
    if (!item.isObject()) continue;
    NConnCitySchool r{};
    r.cityid = SafeAtoi(JsonText(item["cityid"]).c_str());
    r.schoolid = SafeAtoi(JsonText(item["schoolid"]).c_str());
    SafeStrCopy(r.old_schoolid, JsonText(item["old_schoolid"]).c_str(), sizeof r.old_schoolid);
    SafeStrCopy(r.schoolname, JsonText(item["schoolname"]).c_str(), sizeof r.schoolname);
    records.push_back(r);
  }
  PostWebEvent(*request, 1, request->target, nullptr, records.data(), records.size(),
               sizeof(NConnCitySchool));
}

// The bound phone is asked through the session's command queue instead of a web page.
const CommandRow kGetMyBindPhone = {"NConnGetMyBindPhone", 0, 139, NConnEvent_OnMyBindPhone};

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

// The city id serves both as the event target and as a "cityid" parameter added after the standard
// ones. MakeWebOperationUrl fills request->userid, and the task is named by the decimal city id.
// It returns 1 only when the request started.
TALVO_API int32_t NConnGetSchoolsInCity(NConnHandle handle, int32_t cityid) {
  return platform::GuardExport(&LogText, "NConnGetSchoolsInCity", int32_t(0), [&]() -> int32_t {
    LogMessage("NConnGetSchoolsInCity cityid=%d", cityid);
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnSchoolsInCity;
    request->target = cityid;
    const WebParams after = {{"cityid", std::to_string(cityid)}};
    std::string url =
        MakeWebOperationUrl(handle, "search", "get_schools_in_city", {}, after, &request->userid);
    const std::string name = std::to_string(cityid);
    return StartWebRequest(url, std::move(request), &OnFinishSchoolsInCity, name.c_str()) ? 1 : 0;
  });
}

// Differs from NConnCheckMobilePhoneExists only in check_exist being false and in the event
// posted.
TALVO_API int32_t NConnCheckMobilePhoneAvailable(NConnHandle, const char* phone) {
  return platform::GuardExport(&LogText, "NConnCheckMobilePhoneAvailable", int32_t(0),
                               [&]() -> int32_t {
                                 return CheckPhone(phone, false, NConnEvent_OnPhoneAvailable,
                                                   "NConnCheckMobilePhoneAvailable");
                               });
}

// With check_exist true, success means the server reported the phone with erron 1.
TALVO_API int32_t NConnCheckMobilePhoneExists(NConnHandle, const char* phone) {
  return platform::GuardExport(
      &LogText, "NConnCheckMobilePhoneExists", int32_t(0), [&]() -> int32_t {
        return CheckPhone(phone, true, NConnEvent_OnPhoneExists, "NConnCheckMobilePhoneExists");
      });
}

// A GET with the phone and code type as enciphered query parameters. The code record is filled in
// beforehand so the event hands them back, with the token added from a successful reply.
TALVO_API int32_t NConnSendCheckCodeToMobilePhone(NConnHandle, const char* phone,
                                                  int32_t codetype) {
  return platform::GuardExport(
      &LogText, "NConnSendCheckCodeToMobilePhone", int32_t(0), [&]() -> int32_t {
        MaskInLogs({phone});
        LogMessage("NConnSendCheckCodeToMobilePhone phone=%s type=%d", NullToEmpty(phone),
                   codetype);
        std::string url = ApisUrl("send_checkcode_to_mobilephone");
        if (url.empty()) return 0;
        auto request = std::make_unique<PhoneRequest>();
        request->op = PhoneOp::kSendCode;
        request->event = NConnEvent_OnCheckCodeSent;
        request->name = NullToEmpty(phone);
        request->code.codetype = codetype;
        SafeStrCopy(request->code.phone, NullToEmpty(phone), sizeof request->code.phone);
        url = WebUrl(url)
                  .Set("phone", EncryptWebParam(NullToEmpty(phone), PhoneParamKey()))
                  .Set("type", EncryptWebParam(std::to_string(codetype), PhoneParamKey()))
                  .str();
        return StartPhoneRequest(url, nullptr, std::move(request),
                                 "NConnSendCheckCodeToMobilePhone");
      });
}

// The event echoes the code itself, which is masked in logs because it was registered just before.
TALVO_API int32_t NConnVerifyCheckCode(NConnHandle, const char* phone, int32_t codetype,
                                       const char* code, const char* token) {
  return platform::GuardExport(&LogText, "NConnVerifyCheckCode", int32_t(0), [&]() -> int32_t {
    MaskInLogs({phone, code, token});
    LogMessage("NConnVerifyCheckCode phone=%s type=%d", NullToEmpty(phone), codetype);
    return PostPhone("vertify_checkcode",
                     {{"phone", NullToEmpty(phone)},
                      {"type", std::to_string(codetype)},
                      {"code", NullToEmpty(code)},
                      {"token", NullToEmpty(token)}},
                     PhoneOp::kPlain, NConnEvent_OnCheckCodeVerified, NullToEmpty(code),
                     "NConnVerifyCheckCode");
  });
}

// The echo name is empty because kRegister reports the new user id as its success message instead.
TALVO_API int32_t NConnRegistNewUser(NConnHandle, const char* phone, const char* username,
                                     const char* password, int32_t user_identity,
                                     const char* code, const char* token) {
  return platform::GuardExport(&LogText, "NConnRegistNewUser", int32_t(0), [&]() -> int32_t {
    MaskInLogs({phone, password, code, token});
    LogMessage("NConnRegistNewUser phone=%s identity=%d", NullToEmpty(phone), user_identity);
    return PostPhone("regist_new_user",
                     {{"phone", NullToEmpty(phone)},
                      {"identity", std::to_string(user_identity)},
                      {"username", NullToEmpty(username)},
                      {"password", NullToEmpty(password)},
                      {"code", NullToEmpty(code)},
                      {"token", NullToEmpty(token)}},
                     PhoneOp::kRegister, NConnEvent_OnNewUserRegistered, "", "NConnRegistNewUser");
  });
}

// Needs a live session for handle to read the user id, and returns 0 without one. The manager is
// held only inside the inner block, so it is released before the POST starts.
TALVO_API int32_t NConnBindMobilePhone(NConnHandle handle, const char* phone, const char* code,
                                       const char* token) {
  return platform::GuardExport(&LogText, "NConnBindMobilePhone", int32_t(0), [&]() -> int32_t {
    MaskInLogs({phone, code, token});
    LogMessage("NConnBindMobilePhone phone=%s", NullToEmpty(phone));
    int64_t userid = 0;
    {
      ManagerRef manager = AcquireManager();
      std::shared_ptr<CUdpSvrConn> conn = manager ? manager->FindUdpConn(handle) : nullptr;
      if (!conn) return 0;
      userid = conn->GetUserId();
    }
    return PostPhone("bind_mobile_phone",
                     {{"phone", NullToEmpty(phone)},
                      {"userid", std::to_string(userid)},
                      {"code", NullToEmpty(code)},
                      {"token", NullToEmpty(token)}},
                     PhoneOp::kPlain, NConnEvent_OnPhoneBound, NullToEmpty(phone),
                     "NConnBindMobilePhone");
  });
}

// The new password, code and token are masked before logging. The success event echoes the phone.
TALVO_API int32_t NConnModifyPassword(NConnHandle, const char* phone, const char* password,
                                      const char* code, const char* token) {
  return platform::GuardExport(&LogText, "NConnModifyPassword", int32_t(0), [&]() -> int32_t {
    MaskInLogs({phone, password, code, token});
    LogMessage("NConnModifyPassword phone=%s", NullToEmpty(phone));
    return PostPhone("modify_password",
                     {{"phone", NullToEmpty(phone)},
                      {"password", NullToEmpty(password)},
                      {"code", NullToEmpty(code)},
                      {"token", NullToEmpty(token)}},
                     PhoneOp::kPlain, NConnEvent_OnPasswordModified, NullToEmpty(phone),
                     "NConnModifyPassword");
  });
}

// Queued as a command row with zero arguments. It returns 1 when the row was queued, and the
// answer arrives as NConnEvent_OnMyBindPhone.
TALVO_API int32_t NConnGetMyBindPhone(NConnHandle handle) {
  return platform::GuardExport(&LogText, "NConnGetMyBindPhone", int32_t(0), [&]() -> int32_t {
    return QueueCommandRow(handle, kGetMyBindPhone, 0, 0, {}) ? 1 : 0;
  });
}

}  // extern "C"
