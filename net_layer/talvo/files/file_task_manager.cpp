// The file-task manager.
#include "net_layer/talvo/files/file_task_manager.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/http_file_task.h"
#include "net_layer/talvo/files/http_text_task.h"
#include "net_layer/talvo/files/upload_res_task.h"

namespace talvo {

namespace {

std::atomic<bool (*)()> g_network_lost_probe{nullptr};

}  // namespace

CFileTaskManager::CFileTaskManager(FileTaskRetryPolicyProc policy) : m_policy(policy) {
  LogMessage("CFileTaskManager:CFileTaskManager ");
}

CFileTaskManager::~CFileTaskManager() {
  std::vector<std::unique_ptr<CFileTaskBase>> owned;
  {
    std::lock_guard<std::mutex> hold(m_list_lock);
    m_closing = true;
    m_tasks.clear();
    owned.swap(m_owned);
  }
  for (auto& task : owned) task->m_stop_flag = 1;
  // Join before any task is destroyed: a running thread still uses the
  // derived part of its task.
  for (auto& task : owned) task->JoinThread();
  owned.clear();
}

void CFileTaskManager::SetLoginInfo(int64_t userid, const char* session_key) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  m_login_userid = userid;
  m_session_key = NullToEmpty(session_key);
}

int64_t CFileTaskManager::GetLoginUserId() {
  std::lock_guard<std::mutex> hold(m_list_lock);
  return m_login_userid;
}

void CFileTaskManager::ReapFinished() {
  // Caller holds m_list_lock. Frees tasks that are off the list and whose
  // thread has ended; never the calling thread's own task.
  if (m_closing) return;
  auto self = std::this_thread::get_id();
  for (auto it = m_owned.begin(); it != m_owned.end();) {
    CFileTaskBase* task = it->get();
    bool listed = std::find(m_tasks.begin(), m_tasks.end(), task) != m_tasks.end();
    if (!listed && task->m_thread_done.load() && task->m_thread.get_id() != self) {
      task->JoinThread();
      it = m_owned.erase(it);
    } else {
      ++it;
    }
  }
}

int32_t CFileTaskManager::StartTask(std::unique_ptr<CFileTaskBase> task, bool ready) {
  // Caller holds m_list_lock, so a task whose thread ends at once is listed
  // before it tries to take itself off.
  if (m_closing || !ready) return 0;
  ReapFinished();
  task->m_task_id = m_next_id++;
  task->m_userid = m_login_userid;
  task->m_session_key = m_session_key;
  task->m_manager = this;
  task->m_running = true;
  CFileTaskBase* raw = task.get();
  try {
    raw->m_thread = std::thread([raw] { raw->ThreadMain(); });
  } catch (const std::system_error&) {
    LogMessage("CFileTaskManager: thread start fail taskid=%d", raw->m_task_id);
    return 0;
  }
  m_tasks.push_back(raw);
  m_owned.push_back(std::move(task));
  return raw->m_task_id;
}

int32_t CFileTaskManager::AddDownloadTextTask(int32_t context, const char* url, void* user,
                                              FileTaskTextFinishProc finish, const char* name) {
  return AddPostTextTask(context, url, "", user, finish, name);
}

CFileTaskManager::TextAnswer CFileTaskManager::SetTextAnswerForTesting(TextAnswer answer) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  std::swap(answer, m_text_answer);
  return answer;
}

int32_t CFileTaskManager::AddPostTextTask(int32_t context, const char* url, const char* body,
                                          void* user, FileTaskTextFinishProc finish,
                                          const char* name) {
  {
    std::unique_lock<std::mutex> hold(m_list_lock);
    if (m_text_answer && !m_closing && NullToEmpty(url)[0] != '\0') {
      const TextAnswer answer = m_text_answer;
      const int32_t id = m_next_id++;
      const int64_t userid = m_login_userid;
      hold.unlock();
      const std::optional<std::string> text = answer(url, NullToEmpty(body));
      if (finish != nullptr) {
        finish(context, userid, id, text ? 1 : 0, url, text ? text->c_str() : "", user,
               NullToEmpty(name));
      }
      return id;
    }
  }
  auto task = std::make_unique<CHttpDownloadTextTask>();
  task->SetCaller(context, user, name);
  task->m_url = NullToEmpty(url);
  task->m_body = NullToEmpty(body);
  task->m_finish = finish;
  bool ready = !task->m_url.empty();
  std::lock_guard<std::mutex> hold(m_list_lock);
  return StartTask(std::move(task), ready);
}

int32_t CFileTaskManager::AddDownloadFileTask(int32_t context, const char* url, const char* name,
                                              void* user, const char* save_path, uint32_t size,
                                              FileTaskFileFinishProc finish,
                                              FileTaskProgressProc progress) {
  auto task = std::make_unique<CHttpDownloadFileTask>();
  task->SetCaller(context, user, name);
  task->m_url = NullToEmpty(url);
  task->m_save_path = NullToEmpty(save_path);
  task->m_total = size;
  task->m_finish = finish;
  task->m_progress = progress;
  bool ready = !task->m_url.empty() && !task->m_save_path.empty();
  std::lock_guard<std::mutex> hold(m_list_lock);
  return StartTask(std::move(task), ready);
}

bool CFileTaskManager::DestroyTask(int32_t task_id) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  bool removed = false;
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    CFileTaskBase* task = *it;
    if (task_id == 0 || task->m_task_id == task_id) {
      LogMessage("CFileTaskManager::DestroyTask taskid=%d", task->m_task_id);
      if (task->m_running.load()) task->m_stop_flag = 1;
      it = m_tasks.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  ReapFinished();
  return removed;
}

bool CFileTaskManager::DestroyTaskAndWait(int32_t task_id) {
  std::vector<std::unique_ptr<CFileTaskBase>> taken;
  auto self = std::this_thread::get_id();
  bool removed = false;
  {
    std::lock_guard<std::mutex> hold(m_list_lock);
    // Every task is owned; a finished one may have taken itself off the
    // list already while its thread still ends.
    for (auto owned = m_owned.begin(); owned != m_owned.end();) {
      CFileTaskBase* task = owned->get();
      if (task_id != 0 && task->m_task_id != task_id) {
        ++owned;
        continue;
      }
      auto listed = std::find(m_tasks.begin(), m_tasks.end(), task);
      if (listed != m_tasks.end()) {
        LogMessage("DestroyTask: taskid=%d ", task->m_task_id);
        if (task->m_running.load()) task->m_stop_flag = 1;
        m_tasks.erase(listed);
        removed = true;
      }
      if (task->m_thread.get_id() == self) {  // freed once its thread has ended
        ++owned;
        continue;
      }
      taken.push_back(std::move(*owned));
      owned = m_owned.erase(owned);
    }
  }
  for (auto& task : taken) {
    LogMessage("CFileTaskBase  destory taskid=%d  PThreadJoin()", task->m_task_id);
    task->JoinThread();
    LogMessage("CFileTaskBase  destoried  taskid=%d ", task->m_task_id);
  }
  return removed;
}

bool CFileTaskManager::CanRetry(int attempt) const {
  if (m_policy == nullptr) return attempt == 0;
  return m_policy(attempt);
}

void CFileTaskManager::BeginTransfer() {
  std::lock_guard<std::mutex> hold(m_counter_lock);
  ++m_running_transfers;
}

void CFileTaskManager::EndTransfer() {
  std::lock_guard<std::mutex> hold(m_counter_lock);
  --m_running_transfers;
}

bool CFileTaskManager::HasRunningDownloads() {
  std::lock_guard<std::mutex> hold(m_counter_lock);
  return m_running_transfers > 0;
}

void CFileTaskManager::SetLowSpeedLimit(long bytes_per_second, long seconds) {
  m_low_speed_bytes = bytes_per_second;
  m_low_speed_time = seconds;
}

size_t CFileTaskManager::GetTaskCount() {
  std::lock_guard<std::mutex> hold(m_list_lock);
  return m_tasks.size();
}

CFileTaskManager* GetFileTaskManager() {
  static CFileTaskManager manager(&FileTaskRetryPolicy);
  return &manager;
}

bool FileTaskRetryPolicy(int attempt) {
  bool (*probe)() = g_network_lost_probe.load();
  if (probe != nullptr && probe()) return false;
  return attempt >= 0 && attempt <= 4;
}

void SetNetworkLostProbe(bool (*probe)()) { g_network_lost_probe = probe; }

// ---- Resource upload tasks ----

int32_t CFileTaskManager::AddUploadResTask(int32_t context, const char* server,
                                           const NConnUploadFileInfo* records, int count,
                                           const char* name, void* user, UploadDoneProc done,
                                           UploadFileProc file_begun, UploadFileProc file_ended,
                                           UploadProgressProc progress) {
  auto task = std::make_unique<CUploadResTask>();
  task->SetCaller(context, user, name);
  task->m_server = NullToEmpty(server);
  task->m_done_proc = done;
  task->m_file_begun = file_begun;
  task->m_file_ended = file_ended;
  task->m_progress = progress;
  task->m_current = task->m_files.end();
  std::lock_guard<std::mutex> hold(m_list_lock);
  bool ready = m_login_userid != 0 && task->AddTask(records, count) > 0;
  return StartTask(std::move(task), ready);
}

CUploadResTask* CFileTaskManager::FindUploadTask(int32_t task_id) {
  for (CFileTaskBase* task : m_tasks) {
    if (task->GetTaskId() == task_id && std::strcmp(task->GetTaskClassName(), "CUploadResTask") == 0)
      return static_cast<CUploadResTask*>(task);
  }
  return nullptr;
}

bool CFileTaskManager::AddUploadFiles(int32_t task_id, const NConnUploadFileInfo* records,
                                      int count) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  CUploadResTask* task = FindUploadTask(task_id);
  return task != nullptr && task->AddTask(records, count) > 0;
}

bool CFileTaskManager::CancelUploadFile(int32_t task_id, uint32_t file_id) {
  std::lock_guard<std::mutex> hold(m_list_lock);
  CUploadResTask* task = FindUploadTask(task_id);
  return task != nullptr && task->CancelFile(file_id);
}

}  // namespace talvo
