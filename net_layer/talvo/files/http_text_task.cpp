// The text request task.
#include "net_layer/talvo/files/http_text_task.h"

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task_manager.h"

namespace talvo {

void CHttpDownloadTextTask::ExecuteTask() {
  bool success = false;
  int attempt = 0;
  for (;; ++attempt) {
    if (success || BeManualStop() || m_ok.load() == 0 || !m_manager->CanRetry(attempt)) break;
    // A reply is one attempt's bytes, never a mix of several.
    m_reply.clear();
    m_manager->BeginTransfer();
    const platform::http::Options options = TransferOptions();
    platform::http::Outcome outcome =
        platform::http::FetchText(m_url, m_body, options, m_reply, kMaxTextReplyBytes);
    if (m_manager->TextsHeldWhole()) {
      platform::http::CheckWholeText(m_url, options, int64_t(m_reply.size()), outcome);
    }
    // Any reply libcurl completes is the answer, whatever its status: the
    // reader gets the server's own error text, and a request that reached
    // the server is not sent again.
    success = outcome.completed();
    if (outcome.curl_code == -1) {
      LogMessage("CHttpDownloadTextTask: curl_easy_init fail, url=%s", m_url.c_str());
    }
    if (outcome.too_large) {
      LogMessage("CHttpDownloadTextTask: reply longer than %zu bytes, url=%s taskid=%d",
                 kMaxTextReplyBytes, m_url.c_str(), m_task_id);
      m_ok = 0;  // no attempt would do better
    }
    if (outcome.stopped) m_ok = 0;
    LogMessage("CHttpDownloadTextTask: url=%s try=%d perform=%d status=%ld taskid=%d",
               m_url.c_str(), attempt, outcome.curl_code, outcome.status, m_task_id);
    m_manager->EndTransfer();
  }
  m_ok = success ? 1 : 0;
  LogMessage("CHttpDownloadTextTask:downloadurl=%s  has_try_times=%d m_ok=%s taskid=%d ",
             m_url.c_str(), attempt, BoolStr(success), m_task_id);
  if (m_finish != nullptr) {
    m_finish(m_context, m_userid, m_task_id, m_ok.load(), m_url.c_str(), m_reply.c_str(), m_user,
             m_name.c_str());
  }
}

}  // namespace talvo
