// The web list operations' common steps: the URL of a web operation built
// for a session, its text download started with one request record, and
// the "&"-item pages read within fixed bounds. Every finish handler takes its
// request back (TakeWebRequest) and posts exactly one event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net_layer/talvo/files/file_task_base.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

// The longest URL a web operation sends.
inline constexpr size_t kMaxWebUrlChars = 1023;
// The most records one list page may produce; a page with more fails.
inline constexpr size_t kMaxWebListRecords = 20000;

// What a finish handler needs to answer: the session's user, the event, the
// target of a failure, and what the operation keeps besides.
struct WebRequest {
  virtual ~WebRequest() = default;
  int32_t context = 0;
  int64_t userid = 0;
  int32_t event = 0;
  int64_t target = 0;
  int32_t kind = 0;
};

using WebParams = std::vector<std::pair<const char*, std::string>>;

// How the session's userid and session key reach a web operation's URL.
enum class WebSession {
  kSet,           // "[userid]"/"[sessionkey]" replaced, or appended
  kPlaceholders,  // "[userid]"/"[sessionkey]" replaced, nothing appended
};

// The URL of (section, key) for the session with that handle: every
// "[name]" of the placeholders replaced in order (a value whose placeholder
// the URL lacks adds nothing), then the session's userid and session key,
// then the values of after set (replaced, or appended). Empty when the handle
// or the configured URL is missing, or the URL would pass kMaxWebUrlChars.
// *userid gets the session's user.
std::string MakeWebOperationUrl(NConnHandle handle, const char* section, const char* key,
                                const WebParams& placeholders, const WebParams& after,
                                int64_t* userid, WebSession session = WebSession::kSet);

// Starts the text download of url; the finish handler owns request from then
// on (TakeWebRequest). False (request freed) when it did not start.
bool StartWebRequest(const std::string& url, std::unique_ptr<WebRequest> request,
                     FileTaskTextFinishProc finish, const char* name);
std::unique_ptr<WebRequest> TakeWebRequest(void* user);

// A value cut so that its percent-encoded form fits a buffer of size bytes.
std::string FitEncoded(const std::string& value, size_t size);

// The "&" items of a page, each cut to max_chars characters.
class WebListItems {
 public:
  explicit WebListItems(const char* text) : m_cursor(text != nullptr ? text : "") {}
  // False once the text has ended.
  bool Next(std::string& item, size_t max_chars);

 private:
  const char* m_cursor;
};

// Posts the event of a request: result, target, message and records.
void PostWebEvent(const WebRequest& request, int32_t result, int64_t target, const char* msg,
                  const void* data, size_t count, size_t record_size);

// Whether a page's more-pages flag is a nonzero number (of any size), and
// its message: "hasmore" when it is, else "finish".
bool MorePages(const std::string& flag);
const char* MorePagesText(const std::string& flag);

}  // namespace talvo
