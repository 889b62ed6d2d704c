// The web API's URL builder and reply conventions.
#include <gtest/gtest.h>

#include "net_layer/talvo/requests/web_api.h"

namespace talvo {
namespace {

TEST(TalvoWebApi, UrlBuilderPlacesEncodedValues) {
  struct Case {
    const char* url;
    const char* name;
    std::string value;
    const char* expected;
  };
  const Case cases[] = {
      {"http://h/p?uid=[userid]", "userid", "77", "http://h/p?uid=77"},
      {"http://h/p", "userid", "77", "http://h/p?userid=77"},
      {"http://h/p?a=1", "userid", "77", "http://h/p?a=1&userid=77"},
      {"http://h/[q]/x?q=[q]", "q", "a b&c=/", "http://h/a%20b%26c%3D%2F/x?q=a%20b%26c%3D%2F"},
      {"http://h/p", "sessionkey", "k+y/=", "http://h/p?sessionkey=k%2By%2F%3D"},
  };
  for (const Case& c : cases) EXPECT_EQ(WebUrl(c.url).Set(c.name, c.value).str(), c.expected);
  // AddUser appends userid and then the encoded session key.
  EXPECT_EQ(WebUrl("http://h/p").AddUser(77, "s/k").str(), "http://h/p?userid=77&sessionkey=s%2Fk");
  // A number is encoded too, so its '-' becomes "%2D".
  EXPECT_EQ(WebUrl("http://h/p").Set("n", int64_t(-5)).str(), "http://h/p?n=%2D5");
  // An empty base URL stays empty after Set.
  EXPECT_TRUE(WebUrl("").Set("a", "b").empty());
}

TEST(TalvoWebApi, CommonJsonResponse) {
  std::string msg;
  // Only a ret of 200 returns true. The "msg" text is copied either way.
  EXPECT_TRUE(ParseCommonJsonResponse(R"({"ret":200,"msg":"done"})", msg));
  EXPECT_EQ(msg, "done");
  EXPECT_FALSE(ParseCommonJsonResponse(R"({"ret":500,"msg":"no"})", msg));
  EXPECT_EQ(msg, "no");
  EXPECT_FALSE(ParseCommonJsonResponse("", msg));
  // Empty or non-JSON text gives false with "data error".
  EXPECT_EQ(msg, "data error");
  EXPECT_FALSE(ParseCommonJsonResponse("<html>404</html>", msg));
  EXPECT_EQ(msg, "data error");
  std::string deep(10000, '[');
  // Ten thousand nested brackets are refused with false.
  EXPECT_FALSE(ParseCommonJsonResponse(deep, msg));
}

TEST(TalvoWebApi, ReplyConventions) {
  struct Case {
    const char* text;
    WebReplyConvention convention;
    WebReply::Status status;
    const char* msg;
  };
  using C = WebReplyConvention;
  const Case cases[] = {
      {R"({"keys":1})", C::kKeys, WebReply::kOk, ""},
      {R"({"keys":"1"})", C::kKeys, WebReply::kOk, ""},
      {R"({"keys":true})", C::kKeys, WebReply::kOk, ""},
      {R"({"keys":0,"errstr":"bad"})", C::kKeys, WebReply::kFailed, "bad"},
      {R"({"keys":"","errstr":"e"})", C::kKeys, WebReply::kFailed, "e"},
      {R"({"keys":false})", C::kKeys, WebReply::kFailed, ""},
      {R"({"keys":null,"key":1})", C::kKeys, WebReply::kOk, ""},
      {R"({"other":1})", C::kKeys, WebReply::kNoSuccessKey, "data error"},
      {R"({"key":[1]})", C::kKey, WebReply::kOk, ""},
      {R"({"key":{}})", C::kKey, WebReply::kFailed, ""},
      {R"({"result":1,"data":[]})", C::kResult, WebReply::kOk, ""},
      {R"({"data":[]})", C::kResult, WebReply::kFailed, ""},
      {R"({"ret":200,"msg":"m"})", C::kRet200, WebReply::kOk, "m"},
      {R"({"ret":"200"})", C::kRet200, WebReply::kOk, ""},
      {R"({"ret":404,"msg":"m"})", C::kRet200, WebReply::kFailed, "m"},
      {"not json", C::kKeys, WebReply::kNotJson, "data error"},
      {"[1,2]", C::kKey, WebReply::kNotJson, "data error"},
  };
  for (const Case& c : cases) {
    WebReply reply = ReadWebReply(true, c.text, c.convention);
    EXPECT_EQ(reply.status, c.status) << c.text;
    EXPECT_EQ(reply.msg, c.msg) << c.text;
  }
  // With a failed transfer the text is not read, and a null text is accepted.
  WebReply failed = ReadWebReply(false, nullptr, C::kKeys);
  EXPECT_EQ(failed.status, WebReply::kTransferFailed);
  EXPECT_EQ(failed.msg, "neterror");
  WebReply ok = ReadWebReply(true, R"({"keys":1,"data":[{"a":"x"}]})", C::kKeys);
  // On success the parsed root stays in the reply for reading its members.
  EXPECT_EQ(JsonText(ok.root["data"][0]["a"]), "x");
  // A reply that is JSON but no object keeps no root: the readers' lookups
  // of its members find nothing (they threw out of the finish handler, and
  // the host never had its event).
  for (C convention : {C::kKeys, C::kResult, C::kRet200}) {
    for (const char* text : {"5", "[1,2]", "\"text\"", "true"}) {
      WebReply reply = ReadWebReply(true, text, convention);
      EXPECT_EQ(reply.status, WebReply::kNotJson) << text;
      EXPECT_TRUE(reply.root.isNull()) << text;
      // Indexing the null root yields null instead of throwing.
      EXPECT_NO_THROW(EXPECT_TRUE(reply.root["data"].isNull())) << text;
    }
  }
}

}  // namespace
}  // namespace talvo
