// JSON posts to the web API: the body written in the styled layout, and the
// one completion handler of the posts, which answers the host with the
// post's event.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace talvo {

// What a JSON post answers: its event and target (owned by the post task).
struct PostContext {
  int32_t event;
  int32_t target;
};

// The value written with three-space indentation, one member a line.
std::string StyledJson(const Json::Value& value);

// The reply of a JSON post (user: a new PostContext, freed here). Result 2
// (target 0) when the request failed, the reply is no JSON (message: the
// reply) or its "result" is false (message: "errmsg" as received); else
// result 1, message the "data" text, target the context's, or, when that is
// 0, the number "data" holds (1 to 40 digits).
void FileTask_OnFinishPostCmd(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                              const char* url, const char* text, void* user, const char* name);

// Starts the post of body to url with its answer; false when it did not
// start.
bool StartJsonPost(int32_t context, const std::string& url, const Json::Value& body,
                   int32_t event, int32_t target, const char* name);

}  // namespace talvo
