// The web API's URL builder and reply readers.
#include "net_layer/talvo/requests/web_api.h"

#include <cinttypes>
#include <memory>
#include <sstream>
#include <vector>

#include "common/text_utils.h"
#include "common/url_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

// Deeper replies are refused rather than parsed.
constexpr int kMaxJsonDepth = 64;

}  // namespace

std::string UrlEncodeText(const std::string& text) {
  // Three bytes per input byte cover the worst case, where every byte becomes "%XX", plus the
  // terminator. Example: "a b" becomes "a%20b".
  std::vector<char> buffer(text.size() * 3 + 8);
  common::UrlEncode(text.c_str(), buffer.data(), buffer.size());
  return buffer.data();
}

WebUrl::WebUrl(CUdpSvrConnManager& manager, const char* section, const char* key)
    : m_url(manager.FindUrlString(section, key)) {}

WebUrl& WebUrl::Set(const char* name, const std::string& value) {
  // A URL that is not configured stays empty, and no parameter is added to it.
  if (!m_url.empty()) m_url = common::SetUrlParam(m_url, name, UrlEncodeText(value).c_str());
  return *this;
}

WebUrl& WebUrl::Set(const char* name, int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64, value);
  return Set(name, std::string(text));
}

WebUrl& WebUrl::Replace(const char* name, const std::string& value) {
  // For example, name "resourceid" gives "[resourceid]".
  const std::string placeholder = std::string("[") + name + "]";
  common::ReplaceAllInString(m_url, placeholder.c_str(), UrlEncodeText(value).c_str());
  return *this;
}

WebUrl& WebUrl::AddUser(int64_t userid, const std::string& session_key) {
  return Set("userid", userid).Set("sessionkey", session_key);
}

WebUrl& WebUrl::AddUser(CUdpSvrConn& conn) {
  return AddUser(conn.GetUserId(), conn.GetSessionKey());
}

WebUrl& WebUrl::ReplaceUser(CUdpSvrConn& conn) {
  return Replace("userid", std::to_string(conn.GetUserId()))
      .Replace("sessionkey", conn.GetSessionKey());
}

std::string MakeUserWebUrl(CUdpSvrConnManager& manager, CUdpSvrConn& conn, const char* section,
                           const char* key) {
  return WebUrl(manager, section, key).AddUser(conn).str();
}

std::string GetUserIdSessionKeyParams(CUdpSvrConn& conn, const std::string& url) {
  char id[32];
  std::snprintf(id, sizeof id, "%" PRId64, conn.GetUserId());
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "userid=" + id +
         "&sessionkey=" + UrlEncodeText(conn.GetSessionKey());
}

std::string MakeResourceUrl(CUdpSvrConnManager& manager, const std::string& resid) {
  return WebUrl(manager, "download", "getresource").Replace("resourceid", resid).str();
}

bool JsonTruth(const Json::Value& value) {
  // Each jsoncpp type is handled; the final return covers any value outside the enumeration.
  switch (value.type()) {
    case Json::nullValue: return false;
    case Json::booleanValue: return value.asBool();
    case Json::intValue: return value.asLargestInt() != 0;
    case Json::uintValue: return value.asLargestUInt() != 0;
    case Json::realValue: return value.asDouble() != 0.0;
    case Json::stringValue: return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue: return !value.empty();
  }
  return false;
}

bool ParseJsonReply(const std::string& text, Json::Value& root) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = true;
  // The stack limit bounds nesting, so an overly deep reply fails to parse instead of recursing
  // further.
  builder["stackLimit"] = kMaxJsonDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // root is reset first, so a failed parse leaves null rather than earlier content.
  root = Json::Value();
  try {
    return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  } catch (const std::exception&) {
    root = Json::Value();
    return false;
  }
}

std::string JsonText(const Json::Value& value) {
  // A non-string value, including a number, gives "" rather than converted text.
  if (!value.isString()) return "";
  return common::Utf8ToAnsiString(value.asString());
}

bool ParseCommonJsonResponse(const std::string& text, std::string& msg) {
  LogMessage("ParseCommonJsonResponse: data=%s", text.c_str());
  Json::Value root;
  if (!ParseJsonReply(text, root) || !root.isObject()) {
    msg = "data error";
    return false;
  }
  msg = JsonText(root["msg"]);
  const Json::Value& ret = root["ret"];
  // "ret" counts when it is the integer 200 or the text "200". Any other value, or a missing
  // "ret", is a failure, though msg has already been read.
  if (ret.isIntegral()) return ret.asLargestInt() == 200;
  if (ret.isString()) return ret.asString() == "200";
  return false;
}

WebReply ReadWebReply(bool transfer_ok, const char* text, WebReplyConvention convention) {
  WebReply reply;
  if (!transfer_ok) {
    reply.status = WebReply::kTransferFailed;
    reply.msg = "neterror";
    return reply;
  }
  std::string body = text != nullptr ? text : "";
  // Only an object is kept as the root: a member looked up in any other JSON
  // value (a number, a text, an array) throws, so the readers find nothing
  // in a reply that is no object instead.
  const bool parsed = ParseJsonReply(body, reply.root);
  if (!reply.root.isObject()) reply.root = Json::Value();
  if (convention == WebReplyConvention::kRet200) {
    bool ok = ParseCommonJsonResponse(body, reply.msg);
    // This convention parses the body a second time. The status tells a failed JSON object apart
    // from a body that is no JSON object.
    reply.status = ok ? WebReply::kOk : reply.root.isObject() ? WebReply::kFailed
                                                              : WebReply::kNotJson;
    return reply;
  }
  if (!parsed || !reply.root.isObject()) {
    reply.status = WebReply::kNotJson;
    reply.msg = "data error";
    return reply;
  }
  const Json::Value& root = reply.root;  // const: a lookup adds no member
  const Json::Value* success = nullptr;
  switch (convention) {
    case WebReplyConvention::kKeys:
      success = &root["keys"];
      // kKeys falls back to "key" when "keys" is missing or null.
      if (success->isNull()) success = &root["key"];
      break;
    case WebReplyConvention::kKey: success = &root["key"]; break;
    default: success = &root["result"]; break;
  }
  // For kResult, a missing "result" is not a separate status: null is false below, which gives
  // kFailed.
  if (success->isNull() && convention != WebReplyConvention::kResult) {
    reply.status = WebReply::kNoSuccessKey;
    reply.msg = "data error";
    return reply;
  }
  if (!JsonTruth(*success)) {
    reply.status = WebReply::kFailed;
    // Only the key conventions read "errstr"; for kResult msg stays empty.
    if (convention != WebReplyConvention::kResult) reply.msg = JsonText(root["errstr"]);
    return reply;
  }
  reply.status = WebReply::kOk;
  return reply;
}

}  // namespace talvo
