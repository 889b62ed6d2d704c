// The reply of a JSON post to the web API, as the host sees it: the event
// of the post, result 1 with the "data" text (a number in it as the target
// when the post named none), or result 2 with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/requests/post_cmd.h"

namespace {

struct Seen {
  int32_t event, result;
  int64_t target;
  bool has_msg;
  std::string msg;
};
std::vector<Seen> g_seen;

int32_t Record(int32_t, int64_t, int32_t event, int32_t result, int64_t target, const char* msg,
               const void*, int32_t, int32_t) {
  g_seen.push_back({event, result, target, msg != nullptr, msg != nullptr ? msg : ""});
  return 0;
}

TEST(TalvoPostCmd, RepliesBecomeOneEvent) {
  struct Case {
    const char* name;
    bool ok;
    std::string reply;
    int32_t target;
    int32_t result;
    int64_t want_target;
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"number for no target", true, R"({"result": true, "data": "12345"})", 0, 1, 12345, "12345"},
      {"target kept", true, R"({"result": true, "data": "12345"})", 77, 1, 77, "12345"},
      {"negative target", true, R"({"result": true, "data": "9"})", -5, 1, -5, "9"},
      {"text data", true, R"({"result": true, "data": "12a"})", 0, 1, 0, "12a"},
      {"41 digits", true, R"({"result": true, "data": ")" + std::string(41, '1') + "\"}", 0, 1, 0,
       std::string(41, '1')},
      {"no data", true, R"({"result": 1})", 0, 1, 0, ""},
      {"refused, UTF-8 reason as received", true,
       "{\"result\": false, \"errmsg\": \"\xe5\xa4\xb1\xe8\xb4\xa5\"}", 3, 2, 0,
       "\xe5\xa4\xb1\xe8\xb4\xa5"},
      {"not JSON", true, "<html>oops</html>", 3, 2, 0, "<html>oops</html>"},
      {"transfer failed", false, "", 3, 2, 0, ""},
  };
  talvo::SetEventProc(&Record);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_seen.clear();
    talvo::FileTask_OnFinishPostCmd(1, 2, 3, c.ok, "http://x/", c.reply.c_str(),
                                    new talvo::PostContext{2204, c.target}, "post");
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].event, 2204);
    EXPECT_EQ(g_seen[0].result, c.result);
    EXPECT_EQ(g_seen[0].target, c.want_target);
    EXPECT_EQ(g_seen[0].msg, c.msg);
    EXPECT_EQ(g_seen[0].has_msg, c.ok);
  }
  talvo::ClearEventProcAndWait();
}

}  // namespace
