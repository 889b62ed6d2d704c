// FileTask_OnFinishPostCmd and the JSON post.
#include "net_layer/talvo/requests/post_cmd.h"

#include <cstdlib>
#include <memory>

#include "common/code_pages.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/requests/web_api.h"

namespace talvo {

namespace {

constexpr size_t kMaxDigits = 40;

// Accepts only 1 to 40 plain digits: "123" passes, while "-5", "12a" and "" do not.
bool DecimalDigits(const std::string& text) {
  if (text.empty() || text.size() > kMaxDigits) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A JSON value as text ("" for what is neither text, number nor boolean).
std::string ValueText(const Json::Value& value) {
  // Arrays, objects and null give "".
  if (value.isString() || value.isNumeric() || value.isBool()) return value.asString();
  return "";
}

}  // namespace

// The writer's output gets a final newline.
std::string StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  return Json::writeString(builder, value) + "\n";
}

void FileTask_OnFinishPostCmd(int32_t context, int64_t userid, int32_t, uint8_t ok, const char*,
                              const char* text, void* user, const char*) {
  // Taking ownership at once frees the context on every return path below.
  std::unique_ptr<PostContext> post(static_cast<PostContext*>(user));
  if (!post) return;
  const std::string reply = text != nullptr ? text : "";
  auto answer = [&](int32_t result, int64_t target, const char* msg) {
    ConnPostEvent(context, userid, post->event, result, target, msg, nullptr, 0, 0);
  };
  // A failed request answers result 2, target 0 and no message.
  if (!ok) return answer(2, 0, nullptr);
  Json::Value root;
  if (!ParseJsonReply(reply, root) || !root.isObject()) {
    LogMessage("FileTask_OnFinishPostCmd  json parse  err  text=%s", reply.c_str());
    return answer(2, 0, reply.c_str());
  }
  // "data" is converted from UTF-8 to ANSI before it is sent. With a context target of 0 and data
  // "42", the answer's target is 42; with data "abc", it stays 0.
  if (JsonTruth(root["result"])) {
    const std::string data = common::Utf8ToAnsiString(ValueText(root["data"]));
    int64_t target = post->target;
    if (target == 0 && DecimalDigits(data)) target = std::strtoll(data.c_str(), nullptr, 10);
    return answer(1, target, data.c_str());
  }
  // The host gets errmsg as received; only the log line converts it to ANSI.
  const std::string errmsg = ValueText(root["errmsg"]);
  LogMessage("FileTask_OnFinishPostCmd  result false  text=%s  errmsg=%s", reply.c_str(),
             common::Utf8ToAnsiString(errmsg).c_str());
  answer(2, 0, errmsg.c_str());
}

bool StartJsonPost(int32_t context, const std::string& url, const Json::Value& body,
                   int32_t event, int32_t target, const char* name) {
  // An empty url returns false before any context is made.
  if (url.empty()) return false;
  // The styled body is converted from ANSI to UTF-8 before the post.
  const std::string text = common::AnsiToUtf8String(StyledJson(body));
  auto* post = new PostContext{event, target};
  const int32_t task = GetFileTaskManager()->AddPostTextTask(context, url.c_str(), text.c_str(),
                                                             post, &FileTask_OnFinishPostCmd, name);
  // Task 0 means the post did not start, so the context is freed here. Otherwise the handler frees
  // it.
  if (task == 0) delete post;
  return task != 0;
}

}  // namespace talvo
