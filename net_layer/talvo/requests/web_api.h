// The web API shared by every web operation: one URL builder (the URL of the
// web configuration, "[name]" placeholders replaced, or "name=value" appended
// where the operation sets a parameter, every value percent-encoded), the
// session parameters, and one
// reader per reply convention. A finish handler reads its reply with
// ReadWebReply and posts exactly one event, whatever the reply held.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace talvo {

class CUdpSvrConn;
class CUdpSvrConnManager;

// Percent-encodes every byte but 0-9, a-z and A-Z.
std::string UrlEncodeText(const std::string& text);

class WebUrl {
 public:
  // The URL configured for (section, key); empty() when there is none.
  WebUrl(CUdpSvrConnManager& manager, const char* section, const char* key);
  explicit WebUrl(std::string url) : m_url(std::move(url)) {}

  // Replaces every "[name]" by the value, or appends "name=value" after "?"
  // (first parameter) or "&". The value is percent-encoded.
  WebUrl& Set(const char* name, const std::string& value);
  WebUrl& Set(const char* name, int64_t value);
  // Replaces every "[name]" by the percent-encoded value; a URL without one
  // stays as it is.
  WebUrl& Replace(const char* name, const std::string& value);
  // "userid" and then "sessionkey" of the session, set.
  WebUrl& AddUser(int64_t userid, const std::string& session_key);
  WebUrl& AddUser(CUdpSvrConn& conn);
  // "[userid]" and "[sessionkey]" replaced by the session's.
  WebUrl& ReplaceUser(CUdpSvrConn& conn);

  bool empty() const { return m_url.empty(); }
  const std::string& str() const { return m_url; }

 private:
  std::string m_url;
};

// MakeUserWebUrl: the URL of (section, key) with the session's "userid" and
// "sessionkey"; "" when not configured.
std::string MakeUserWebUrl(CUdpSvrConnManager& manager, CUdpSvrConn& conn, const char* section,
                           const char* key);
// url + ("?" or "&") + "userid=<id>&sessionkey=<key>" (the key encoded).
std::string GetUserIdSessionKeyParams(CUdpSvrConn& conn, const std::string& url);
// download / getresource with every "[resourceid]" replaced by the encoded
// id; "" when not configured.
std::string MakeResourceUrl(CUdpSvrConnManager& manager, const std::string& resid);

// jsoncpp's truth: null false, a boolean itself, a number when not 0, a text
// when not empty, an array or object when not empty.
bool JsonTruth(const Json::Value& value);
// Parses a reply (nesting bounded); false when it is not JSON.
bool ParseJsonReply(const std::string& text, Json::Value& root);
// "ret" equal to 200; msg = "msg" (in the ANSI code page), or "data error"
// when the reply is not JSON.
bool ParseCommonJsonResponse(const std::string& text, std::string& msg);

enum class WebReplyConvention {
  kKeys,    // "keys" (or "key" when "keys" is absent or null) true; failure text "errstr"
  kKey,     // "key" true; failure text "errstr"
  kResult,  // "result" true; no failure text
  kRet200,  // "ret" 200; text "msg"
};

struct WebReply {
  enum Status { kTransferFailed, kNotJson, kNoSuccessKey, kFailed, kOk };
  Status status = kTransferFailed;
  std::string msg;  // failure text (ANSI), or "neterror" / "data error"
  Json::Value root;
  bool ok() const { return status == kOk; }
};

// Reads one reply by its convention.
WebReply ReadWebReply(bool transfer_ok, const char* text, WebReplyConvention convention);

// A JSON text as ANSI text (UTF-8 in the reply); "" for a non-text value.
std::string JsonText(const Json::Value& value);

}  // namespace talvo
