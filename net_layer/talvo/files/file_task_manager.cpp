// The file-task manager.
#include "net_layer/talvo/files/file_task_manager.h"

#include <algorithm>
#include <cstring>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/http_file_task.h"
#include "net_layer/talvo/files/http_text_task.h"
#include "net_layer/talvo/files/upload_res_task.h"

namespace talvo {

namespace {

// The test of a lost network that SetNetworkLostProbe installs; it is atomic because task threads
// read it through FileTaskRetryPolicy while another thread may set it. Null counts as a network
// that is up.
std::atomic<bool (*)()> g_network_lost_probe{nullptr};

}  // namespace

CFileTaskManager::CFileTaskManager(FileTaskRetryPolicyProc policy) : m_policy(policy) {
  LogMessage("CFileTaskManager:CFileTaskManager ");
}

// m_closing is set under the lock first so that any StartTask racing with the destructor refuses
// its task; DestroyTaskAndWait(0) then waits until m_task_threads is 0, so no thread still reports
// to a freed manager.
CFileTaskManager::~CFileTaskManager() {
  {
    platform::MutexLock hold(m_list_lock);
    m_closing = true;
  }
  DestroyTaskAndWait(0);
}

void CFileTaskManager::SetLoginInfo(int64_t userid, const char* session_key) {
  platform::MutexLock hold(m_list_lock);
  m_login_userid = userid;
  m_session_key = NullToEmpty(session_key);
}

int64_t CFileTaskManager::GetLoginUserId() {
  platform::MutexLock hold(m_list_lock);
  return m_login_userid;
}

// The caller holds m_list_lock. Id, login values and manager are set before the thread starts, so
// the body reads them without the lock. Ids rise by one from 3 (first task 3, next 4); a refused
// task takes no id, but one whose thread fails to start uses one up.
int32_t CFileTaskManager::StartTask(std::shared_ptr<CFileTaskBase> task, bool ready) {
  // Under m_list_lock, so a task whose thread ends at once is listed before
  // it tries to take itself off.
  if (m_closing || !ready) return 0;
  task->m_task_id = m_next_id++;
  task->m_userid = m_login_userid;
  task->m_session_key = m_session_key;
  task->m_manager = this;
  task->m_running = true;
  CFileTaskBase* raw = task.get();
  const bool started =
      raw->m_thread.Start("file_task", [this, task](std::stop_token) mutable {
        // The id is read first because after the reset on the next lines the task may already be
        // freed.
        const int32_t id = task->m_task_id;
        task->ThreadMain();
        task.reset();  // the task may go here, on its own thread
        // This runs last so that waiters see the thread as ended only after it has let go of its
        // task.
        OnTaskThreadEnded(id);
      });
  if (!started) {
    LogMessage("CFileTaskManager: thread start fail taskid=%d", raw->m_task_id);
    return 0;
  }
  // This cannot race with OnTaskThreadEnded, which needs m_list_lock, held here by the caller.
  ++m_task_threads;
  m_live_tasks.emplace(raw->m_task_id, raw->m_thread.Id());
  m_tasks.push_back(std::move(task));
  return raw->m_task_id;
}

// Wakes DestroyTaskAndWait, which rechecks m_task_threads or m_live_tasks after each wake.
void CFileTaskManager::OnTaskThreadEnded(int32_t task_id) {
  platform::MutexLock hold(m_list_lock);
  --m_task_threads;
  m_live_tasks.erase(task_id);
  m_threads_ended.NotifyAll();
}

int32_t CFileTaskManager::AddDownloadTextTask(int32_t context, const char* url, void* user,
                                              FileTaskTextFinishProc finish, const char* name) {
  return AddPostTextTask(context, url, "", user, finish, name);
}

CFileTaskManager::TextAnswer CFileTaskManager::SetTextAnswerForTesting(TextAnswer answer) {
  platform::MutexLock hold(m_list_lock);
  std::swap(answer, m_text_answer);
  return answer;
}

int32_t CFileTaskManager::AddPostTextTask(int32_t context, const char* url, const char* body,
                                          void* user, FileTaskTextFinishProc finish,
                                          const char* name) {
  {
    platform::MutexLock hold(m_list_lock);
    // The test answer runs after Unlock, so it and the finish callback may call back into the
    // manager. The id comes from the same sequence, but no task is listed. An empty URL skips this
    // path and fails below with 0.
    if (m_text_answer && !m_closing && NullToEmpty(url)[0] != '\0') {
      const TextAnswer answer = m_text_answer;
      const int32_t id = m_next_id++;
      const int64_t userid = m_login_userid;
      hold.Unlock();
      const std::optional<std::string> text = answer(url, NullToEmpty(body));
      if (finish != nullptr) {
        // No text is reported as a failed transfer with an empty reply.
        finish(context, userid, id, text ? 1 : 0, url, text ? text->c_str() : "", user,
               NullToEmpty(name));
      }
      return id;
    }
  }
  auto task = std::make_shared<CHttpDownloadTextTask>();
  task->SetCaller(context, user, name);
  task->m_url = NullToEmpty(url);
  task->m_body = NullToEmpty(body);
  task->m_finish = finish;
  // With an empty URL StartTask returns 0, and the unlisted task is freed on return without any
  // callback.
  bool ready = !task->m_url.empty();
  platform::MutexLock hold(m_list_lock);
  return StartTask(std::move(task), ready);
}

int32_t CFileTaskManager::AddDownloadFileTask(int32_t context, const char* url, const char* name,
                                              void* user, const char* save_path, uint32_t size,
                                              FileTaskFileFinishProc finish,
                                              FileTaskProgressProc progress) {
  auto task = std::make_shared<CHttpDownloadFileTask>();
  task->SetCaller(context, user, name);
  task->m_url = NullToEmpty(url);
  task->m_save_path = NullToEmpty(save_path);
  task->m_total = size;
  task->m_finish = finish;
  task->m_progress = progress;
  bool ready = !task->m_url.empty() && !task->m_save_path.empty();
  platform::MutexLock hold(m_list_lock);
  return StartTask(std::move(task), ready);
}

// taken is declared before the lock, so its tasks are freed after the lock is released. Freeing a
// task stops and joins its thread, whose last step takes m_list_lock.
bool CFileTaskManager::DestroyTask(int32_t task_id) {
  std::vector<std::shared_ptr<CFileTaskBase>> taken;  // freed outside the lock
  platform::MutexLock hold(m_list_lock);
  for (auto it = m_tasks.begin(); it != m_tasks.end();) {
    CFileTaskBase* task = it->get();
    // Id 0 selects every listed task.
    if (task_id == 0 || task->m_task_id == task_id) {
      LogMessage("CFileTaskManager::DestroyTask taskid=%d", task->m_task_id);
      if (task->m_running.load()) task->m_stop_flag = 1;
      taken.push_back(std::move(*it));
      it = m_tasks.erase(it);
    } else {
      ++it;
    }
  }
  return !taken.empty();
}

bool CFileTaskManager::DestroyTaskAndWait(int32_t task_id) {
  std::vector<std::shared_ptr<CFileTaskBase>> taken;
  {
    platform::MutexLock hold(m_list_lock);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
      CFileTaskBase* task = it->get();
      if (task_id != 0 && task->m_task_id != task_id) {
        ++it;
        continue;
      }
      LogMessage("DestroyTask: taskid=%d ", task->m_task_id);
      if (task->m_running.load()) task->m_stop_flag = 1;
      taken.push_back(std::move(*it));
      it = m_tasks.erase(it);
    }
  }
  const bool removed = !taken.empty();
  bool own_task = false;
  // Joins run outside the lock because an ending thread takes m_list_lock in OnTaskThreadEnded. A
  // thread cannot join itself, so the caller's own task is only noted.
  for (auto& task : taken) {
    if (task->m_thread.IsOwnThread()) {  // ends on its own after this callback
      own_task = true;
      continue;
    }
    LogMessage("CFileTaskBase  destory taskid=%d  PThreadJoin()", task->m_task_id);
    task->m_thread.Join();
    LogMessage("CFileTaskBase  destoried  taskid=%d ", task->m_task_id);
  }
  // The last list-held references are dropped here, still outside the lock.
  taken.clear();
  // The tasks that took themselves off the list end too: their bodies first,
  // then their threads, which the reaper holds once a thread let go of its
  // task last. Joining them covers the threads' own state (thread-locals of
  // the transfer libraries), which must not outlive the caller's wait. A
  // task thread asking waits for the others only.
  {
    platform::MutexLock hold(m_list_lock);
    const auto live = m_live_tasks.find(task_id);
    // The caller is the task's own thread either when that task was still listed or when it had
    // taken itself off but its thread still runs.
    const bool asked_by_itself =
        own_task || (live != m_live_tasks.end() && live->second == std::this_thread::get_id());
    // For id 0 the caller's own thread is not waited for: with three threads running and the call
    // made from one of their callbacks, the wait ends when one remains.
    if (task_id == 0) {
      while (m_task_threads > (own_task ? 1 : 0)) m_threads_ended.Wait(m_list_lock);
    } else if (!asked_by_itself) {
      while (m_live_tasks.count(task_id) != 0) m_threads_ended.Wait(m_list_lock);
    }
  }
  // Joins the threads the reaper took over from tasks that were freed on their own thread.
  platform::JoinAdoptedThreads();
  return removed;
}

// With no policy only attempt 0 runs, so a transfer gets a single try.
bool CFileTaskManager::CanRetry(int attempt) const {
  if (m_policy == nullptr) return attempt == 0;
  return m_policy(attempt);
}

// A lock of its own keeps transfer counting apart from m_list_lock.
void CFileTaskManager::BeginTransfer() {
  platform::MutexLock hold(m_counter_lock);
  ++m_running_transfers;
}

void CFileTaskManager::EndTransfer() {
  platform::MutexLock hold(m_counter_lock);
  --m_running_transfers;
}

bool CFileTaskManager::HasRunningDownloads() {
  platform::MutexLock hold(m_counter_lock);
  return m_running_transfers > 0;
}

// The values are atomics, read without a lock when each task builds its options.
void CFileTaskManager::SetLowSpeedLimit(long bytes_per_second, long seconds) {
  m_low_speed_bytes = bytes_per_second;
  m_low_speed_time = seconds;
}

size_t CFileTaskManager::GetTaskCount() {
  platform::MutexLock hold(m_list_lock);
  return m_tasks.size();
}

// Five tries (attempts 0 to 4); a negative index is refused, and a lost network refuses even
// attempt 0.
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
  auto task = std::make_shared<CUploadResTask>();
  task->SetCaller(context, user, name);
  task->m_server = NullToEmpty(server);
  task->m_done_proc = done;
  task->m_file_begun = file_begun;
  task->m_file_ended = file_ended;
  task->m_progress = progress;
  platform::MutexLock hold(m_list_lock);
  // Needs a login and at least one record that AddTask accepts. This runs under the list lock
  // because m_login_userid is guarded by it.
  bool ready = m_login_userid != 0 && task->AddTask(records, count) > 0;
  return StartTask(std::move(task), ready);
}

// The class name is matched as well as the id, so the static_cast is applied only to an upload
// task. The caller holds the lock, so the task stays listed while it is used.
CUploadResTask* CFileTaskManager::FindUploadTask(int32_t task_id) {
  for (const auto& task : m_tasks) {
    if (task->GetTaskId() == task_id && std::strcmp(task->GetTaskClassName(), "CUploadResTask") == 0)
      return static_cast<CUploadResTask*>(task.get());
  }
  return nullptr;
}

bool CFileTaskManager::AddUploadFiles(int32_t task_id, const NConnUploadFileInfo* records,
                                      int count) {
  platform::MutexLock hold(m_list_lock);
  CUploadResTask* task = FindUploadTask(task_id);
  // False when no listed upload task has that id or when AddTask accepts none of the records.
  return task != nullptr && task->AddTask(records, count) > 0;
}

bool CFileTaskManager::CancelUploadFile(int32_t task_id, uint32_t file_id) {
  platform::MutexLock hold(m_list_lock);
  CUploadResTask* task = FindUploadTask(task_id);
  return task != nullptr && task->CancelFile(file_id);
}

}  // namespace talvo
