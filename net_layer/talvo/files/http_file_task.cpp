// The file download task.
#include "net_layer/talvo/files/http_file_task.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/files/http_requests.h"

namespace talvo {

bool CHttpDownloadFileTask::RunAttempt(platform::http::FileDownload& download, int attempt_index,
                                       const platform::http::Options& options) {
  const int64_t from = download.file_bytes();
  m_attempt_done = 0;
  platform::http::Outcome outcome =
      download.Attempt(options, [this](int64_t file_bytes, int64_t attempt_bytes) {
        // The counts the host sees are 32-bit: a longer file cannot be told.
        if (file_bytes > int64_t(UINT32_MAX)) return false;
        m_done = uint32_t(file_bytes);
        m_attempt_done = uint32_t(attempt_bytes);
        if (m_progress != nullptr && m_total.load() > 0) {
          uint32_t done =
              m_manager->ProgressCountsAttemptOnly() ? m_attempt_done.load() : m_done.load();
          m_progress(m_context, m_userid, m_task_id, m_total.load(), done, m_url.c_str(), m_user,
                     m_name.c_str());
        }
        return true;
      });
  m_done = uint32_t(std::min<int64_t>(download.file_bytes(), UINT32_MAX));
  if (outcome.stopped) m_ok = 0;
  LogMessage("CHttpDownloadFileTask: url=%s try=%d from=%" PRId64
             " perform=%d status=%ld done=%u taskid=%d",
             m_url.c_str(), attempt_index, from, outcome.curl_code, outcome.status, m_done.load(),
             m_task_id);
  return outcome.ok();
}

void CHttpDownloadFileTask::ExecuteTask() {
  LogMessage("CHttpDownloadFileTask: ExecuteTask url=%s taskid=%d", m_url.c_str(), m_task_id);
  const platform::http::Options options = TransferOptions();
  platform::http::FileDownload download(m_url, m_save_path);
  bool size_fits = true;
  if (m_total.load() == 0) {
    // A HEAD that did not complete told nothing (-1): the total stays 0 and
    // a body that needs a length asks it again.
    const int64_t head_length = GetHeadLengthWithUrl(m_url.c_str(), options);
    if (head_length > int64_t(UINT32_MAX)) {
      LogMessage("CHttpDownloadFileTask: size %" PRId64 " too large, url=%s taskid=%d", head_length,
                 m_url.c_str(), m_task_id);
      size_fits = false;
    } else {
      m_total = uint32_t(std::max<int64_t>(head_length, 0));
      download.SetHeadLength(head_length);
    }
  } else if (m_manager->GivenSizeIsServersLength()) {
    download.SetHeadLength(m_total.load());
  }
  // Otherwise the size the caller gave (from a resource id, a placeholder, a
  // bound) feeds the progress alone: only the server's own answer binds, and
  // the download asks it when a body needs it.
  bool success = false;
  int attempt = 0;
  for (; size_fits && !success; ++attempt) {
    if (BeManualStop() || !m_manager->CanRetry(attempt)) break;
    if (!download.Open(true)) {
      LogMessage("CHttpDownloadFileTask:downloadurl=%s can not create save file:%s ",
                 m_url.c_str(), download.working_path().c_str());
      break;
    }
    m_manager->BeginTransfer();
    success = RunAttempt(download, attempt, options);
    m_manager->EndTransfer();
    if (!download.Close()) {
      LogMessage("CHttpDownloadFileTask: close fail error=%d file=%s", errno,
                 download.working_path().c_str());
      success = false;
    }
  }
  m_ok = success ? 1 : 0;
  LogMessage("CHttpDownloadFileTask:downloadurl=%s  has_try_times=%d m_ok=%s ", m_url.c_str(),
             attempt, BoolStr(success));
  if (success && download.working_path() != m_save_path) {
    int error = download.PutInPlace();
    if (error == 0) {
      LogMessage("CHttpDownloadFileTask: rename success from: %s   to:%s ",
                 download.working_path().c_str(), m_save_path.c_str());
    } else {
      LogMessage("CHttpDownloadFileTask: rename fail error=%d  from:%s   to:%s ", error,
                 download.working_path().c_str(), m_save_path.c_str());
      // No file is in place: the data stays in the working file.
      m_ok = 0;
    }
  } else if (success) {
    download.PutInPlace();  // the save path is its own working file: nothing is renamed
  }
  if (m_finish != nullptr) {
    m_finish(m_context, m_userid, m_task_id, m_ok.load(), m_url.c_str(), m_save_path.c_str(),
             m_user, m_name.c_str());
  }
}

}  // namespace talvo
