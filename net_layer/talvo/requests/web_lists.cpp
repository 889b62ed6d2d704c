/*
 * Builds the URLs of web operations for a session, starts their text downloads with a heap
 * WebRequest as the task's user pointer, and reads the replies. MakeWebOperationUrl finds the
 * session, fills the "[name]" placeholders, adds or replaces the session parameters, appends the
 * remaining parameters and refuses URLs that are too long. StartWebRequest stamps the host context
 * and hands the request to a download task, and the finish handler takes ownership back with
 * TakeWebRequest. WebListItems walks "&"-separated reply items, and PostWebEvent posts one event
 * for the request's user.
 */
#include "net_layer/talvo/requests/web_lists.h"

#include <cstdlib>
#include <cstring>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

std::string MakeWebOperationUrl(NConnHandle handle, const char* section, const char* key,
                                const WebParams& placeholders, const WebParams& after,
                                int64_t* userid, WebSession session) {
  ManagerRef manager = AcquireManager();
  if (!manager) return {};
  std::shared_ptr<CUdpSvrConn> conn = manager->FindUdpConn(handle);
  if (!conn) return {};
  WebUrl url(*manager.get(), section, key);
  if (url.empty()) return {};
  // Placeholders are filled first, the session parameters next, and appended parameters last, so
  // the session's "userid" decides "?" versus "&".
  for (const auto& [name, value] : placeholders) url.Replace(name, value);
  if (session == WebSession::kSet) url.AddUser(*conn);
  else url.ReplaceUser(*conn);
  for (const auto& [name, value] : after) url.Set(name, value);
  // An overlong URL returns "" just like a missing session, so StartWebRequest then refuses to
  // start.
  if (url.str().size() > kMaxWebUrlChars) {
    LogMessage("web url of %s/%s too long (%d)", section, key, int(url.str().size()));
    return {};
  }
  if (userid != nullptr) *userid = conn->GetUserId();
  return url.str();
}

bool StartWebRequest(const std::string& url, std::unique_ptr<WebRequest> request,
                     FileTaskTextFinishProc finish, const char* name) {
  if (url.empty() || request == nullptr) return false;
  request->context = HostContext();
  // Ownership passes to the task. If the task does not start it is deleted here; otherwise the
  // finish handler reclaims it with TakeWebRequest.
  WebRequest* user = request.release();
  int32_t task = GetFileTaskManager()->AddDownloadTextTask(user->context, url.c_str(), user,
                                                           finish, name);
  if (task == 0) {
    delete user;
    return false;
  }
  return true;
}

std::unique_ptr<WebRequest> TakeWebRequest(void* user) {
  return std::unique_ptr<WebRequest>(static_cast<WebRequest*>(user));
}

// The value is returned whole when its encoded form is shorter than size. Otherwise the longest
// prefix whose encoded width fits in size - 1 is kept, counting 1 for letters and digits and 3 for
// any other byte. Example, size 8: "ab  cd" encodes to 10 characters; a, b and one space reach 5,
// and the next space would make 8 > 7, so "ab " is kept.
std::string FitEncoded(const std::string& value, size_t size) {
  std::string encoded = UrlEncodeText(value);
  if (encoded.size() < size) return value;
  size_t used = 0;
  size_t keep = 0;
  for (unsigned char c : value) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const size_t width = plain ? 1 : 3;
    if (used + width > size - 1) break;
    used += width;
    ++keep;
  }
  return value.substr(0, keep);
}

bool WebListItems::Next(std::string& item, size_t max_chars) {
  // Only the end of the text stops the walk. An empty item between "&&" comes back as "". The item
  // is cut at max_chars, but the cursor skips the whole item.
  if (*m_cursor == '\0') return false;
  const char* end = std::strchr(m_cursor, '&');
  const size_t length = end != nullptr ? size_t(end - m_cursor) : std::strlen(m_cursor);
  item.assign(m_cursor, length < max_chars ? length : max_chars);
  m_cursor += length;
  if (*m_cursor == '&') ++m_cursor;
  return true;
}

void PostWebEvent(const WebRequest& request, int32_t result, int64_t target, const char* msg,
                  const void* data, size_t count, size_t record_size) {
  // A zero count posts null data with length 0.
  if (count == 0) data = nullptr;
  ConnPostEvent(request.context, request.userid, request.event, result, target, msg, data,
                int32_t(count), int32_t(count * record_size));
}

// strtol reads the leading decimal number, so "1" is true, while "0", "" and non-numeric text are
// false.
bool MorePages(const std::string& flag) { return std::strtol(flag.c_str(), nullptr, 10) != 0; }

const char* MorePagesText(const std::string& flag) { return MorePages(flag) ? "hasmore" : "finish"; }

}  // namespace talvo
