// File tasks over libcurl's easy interface and their manager.
#include "net_layer/talvo/file_task.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "net_layer/talvo/debug_log.h"
#include "net_layer/talvo/text_utils.h"
#include "net_layer/talvo/user_folders.h"
#include "platform/crash/crash.h"

namespace talvo {

namespace {

// Atomic, so SetNetworkLostProbe may store a new probe while task threads read it in
// FileTaskRetryPolicy.
std::atomic<bool (*)()> g_network_lost_probe{nullptr};

void InitCurlOnce() {
  static std::once_flag once;
  // call_once makes curl_global_init run a single time, even when the manager and the synchronous
  // helpers start on different threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

bool Is2xx(long status) { return status >= 200 && status < 300; }

// Ends a transfer within about a second of a stop request: libcurl calls this
// at least once per second, also while no data flows.
int StopCheck(void* stop_flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<uint8_t>*>(stop_flag);
  // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
  return flag != nullptr && flag->load() != 0 ? 1 : 0;
}

// Options every request shares: time-outs, redirects limited to http and
// https, the low-speed limit and the stop check.
void SetCommonOptions(CURL* curl, const char* url, long low_speed_bytes, long low_speed_time,
                      const std::atomic<uint8_t>* stop_flag) {
  curl_easy_setopt(curl, CURLOPT_URL, url);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
  // Stops libcurl from using signals for its time-outs, which matters because transfers run on
  // several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // libcurl aborts a transfer that stays below low_speed_bytes per second for low_speed_time
  // seconds. A zero or negative value for either leaves the check off; the synchronous helpers use
  // 1 byte over 60 seconds.
  if (low_speed_bytes > 0 && low_speed_time > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, low_speed_bytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, low_speed_time);
  }
  if (stop_flag != nullptr) {
    // libcurl calls the transfer-info callback only when NOPROGRESS is 0.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &StopCheck);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, stop_flag);
  }
}

long ResponseCode(CURL* curl) {
  long status = 0;
  // Stays 0 when no reply was received at all.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

int64_t FileSizeOrZero(const std::string& path) {
  struct stat status;
  // A missing working file reads as size 0, so the first attempt sends no Range header.
  if (::stat(path.c_str(), &status) != 0) return 0;
  return int64_t(status.st_size);
}

constexpr long kDefaultLowSpeedTime = 60;
// Larger receive chunks mean fewer write calls for big files.
constexpr long kReceiveBufferSize = 256 * 1024;

}  // namespace

uint32_t GetFileSizeWithUrlStoppable(const char* url, long low_speed_bytes, long low_speed_time,
                                     const std::atomic<uint8_t>* stop_flag);

// ---- CFileTaskBase ----

CFileTaskBase::~CFileTaskBase() { JoinThread(); }

void CFileTaskBase::JoinThread() {
  if (m_thread.joinable()) {
    // Joining from the task's own thread would throw resource_deadlock_would_occur, so in that
    // case the thread is detached.
    if (m_thread.get_id() == std::this_thread::get_id()) {
      m_thread.detach();
    } else {
      m_thread.join();
    }
  }
}

void CFileTaskBase::SetCaller(int32_t context, void* user, const char* name) {
  m_context = context;
  m_user = user;
  m_name = NullToEmpty(name);
}

void CFileTaskBase::SetTaskFinish() {
  LogMessage("CFileTaskBase  SetTaskFinish taskid=%d  ", m_task_id);
  // Clearing m_running before DestroyTask runs means DestroyTask does not set the stop flag of a
  // task that has already finished.
  m_running = false;
}

void CFileTaskBase::ThreadMain() {
  // normal is false when RunGuarded reports that the body did not end normally; the dump name
  // pattern is passed to it.
  bool normal = platform::RunGuarded(
      "file_task", GetDebugLogFolder(),
      [this] {
        ExecuteTask();
        LogMessage("FileTaskThreadProc owner->ExecuteTask Finish taskid=%d  ", m_task_id);
        SetTaskFinish();
        // DestroyTask and DestroyTaskAndWait set the stop flag and take a task off the list in one
        // step under the lock, so a stopped task is already off the list. Only an unstopped task
        // removes itself.
        if (!BeManualStop()) {
          LogMessage("FileTaskThreadProc exit, taskid=%d  ", m_task_id);
          // DestroyTask takes the list lock and reaps other tasks, but ReapFinished never frees
          // the calling thread's own task.
          m_manager->DestroyTask(m_task_id);
        }
      },
      "dump-file_task-%d_%d.dmp");
  if (!normal) LogMessage("exception occur, GetExceptionCode = %d \n", 0);
  // Set last: ReapFinished frees a task only after it sees this flag, and ThreadMain touches
  // nothing after it.
  m_thread_done = true;
}

// ---- CHttpDownloadTextTask ----

size_t CHttpDownloadTextTask::OnData(char* data, size_t size, size_t count, void* self) {
  auto* task = static_cast<CHttpDownloadTextTask*>(self);
  // Returning fewer bytes than offered makes libcurl end the transfer with CURLE_WRITE_ERROR; this
  // is how a recorded failure or a stop aborts it.
  if (task->m_ok.load() == 0) return 0;
  if (task->BeManualStop()) {
    task->m_ok = 0;
    return 0;
  }
  // For example, with the cap near its limit, a chunk that would push the total past
  // kMaxTextReplyBytes is refused whole.
  if (task->m_reply.size() + size * count > kMaxTextReplyBytes) {
    LogMessage("CHttpDownloadTextTask: reply longer than %zu bytes, url=%s taskid=%d",
               kMaxTextReplyBytes, task->m_url.c_str(), task->m_task_id);
    task->m_ok = 0;  // no attempt would do better
    return 0;
  }
  task->m_reply.append(data, size * count);
  return size * count;
}

void CHttpDownloadTextTask::ExecuteTask() {
  bool success = false;
  int attempt = 0;
  for (;; ++attempt) {
    // Each pass checks whether to try again: it stops on success, on a stop request, on a refused
    // reply (m_ok 0) or when the policy says no. With FileTaskRetryPolicy that allows attempts 0
    // to 4, which is five tries at most. attempt ends equal to the number of passes started.
    if (success || BeManualStop() || m_ok.load() == 0 || !m_manager->CanRetry(attempt)) break;
    // A reply is one attempt's bytes, never a mix of several.
    m_reply.clear();
    // BeginTransfer and EndTransfer bracket every attempt, including a failed curl_easy_init, so
    // HasRunningDownloads counts exactly the attempts in flight.
    m_manager->BeginTransfer();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      LogMessage("CHttpDownloadTextTask: curl_easy_init fail, url=%s", m_url.c_str());
      m_manager->EndTransfer();
      // continue still advances attempt, so an init failure uses up one try.
      continue;
    }
    SetCommonOptions(curl, m_url.c_str(), m_manager->GetLowSpeedBytes(),
                     m_manager->GetLowSpeedTime(), &m_stop_flag);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpDownloadTextTask::OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    if (!m_body.empty()) {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // libcurl does not copy POSTFIELDS; m_body lives as long as the task and stays unchanged
      // during the transfer.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, m_body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(m_body.size()));
    }
    CURLcode rc = curl_easy_perform(curl);
    long status = ResponseCode(curl);
    // A non-2xx reply counts as failure even though its body was collected into m_reply.
    success = rc == CURLE_OK && Is2xx(status);
    LogMessage("CHttpDownloadTextTask: url=%s try=%d perform=%d status=%ld taskid=%d",
               m_url.c_str(), attempt, int(rc), status, m_task_id);
    curl_easy_cleanup(curl);
    m_manager->EndTransfer();
  }
  m_ok = success ? 1 : 0;
  LogMessage("CHttpDownloadTextTask:downloadurl=%s  has_try_times=%d m_ok=%s taskid=%d ",
             m_url.c_str(), attempt, BoolStr(success), m_task_id);
  if (m_finish != nullptr) {
    // finish receives the last attempt's text, on failure too.
    m_finish(m_context, m_userid, m_task_id, m_ok.load(), m_url.c_str(), m_reply.c_str(), m_user,
             m_name.c_str());
  }
}

// ---- CHttpDownloadFileTask ----

// One attempt's view of the reply: what was asked for and what came back.
struct CHttpDownloadFileTask::Attempt {
  CHttpDownloadFileTask* task = nullptr;
  CURL* curl = nullptr;
  std::string working_path;
  int64_t requested_from = 0;  // the byte the Range header asked for, 0 = none
  bool checked = false;         // the reply's status was examined
  bool restarted = false;       // the server sent the whole file: begun again
  // Stays -1 when the last reply had no usable Content-Range.
  int64_t range_start = -1;     // from Content-Range of the last reply
};

namespace {

// Runs for every header line, redirect replies included. The "HTTP/" status line resets
// range_start, so only the final reply's Content-Range counts. For example, "Content-Range: bytes
// 1000-1999/5000" gives 1000.
size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* range_start = static_cast<int64_t*>(user);
  size_t len = size * count;
  std::string line(data, len);
  if (line.compare(0, 5, "HTTP/") == 0) *range_start = -1;  // a new reply begins
  static const char kRange[] = "content-range:";
  // The header name is compared without regard to case, since HTTP header names are
  // case-insensitive.
  if (len > sizeof kRange - 1 && strncasecmp(line.c_str(), kRange, sizeof kRange - 1) == 0) {
    const char* p = line.c_str() + sizeof kRange - 1;
    while (*p == ' ') ++p;
    if (strncasecmp(p, "bytes ", 6) == 0) {
      p += 6;
      char* end = nullptr;
      long long start = std::strtoll(p, &end, 10);
      if (end != p && *end == '-') *range_start = start;
    }
  }
  return len;
}

}  // namespace

CHttpDownloadFileTask::~CHttpDownloadFileTask() {
  if (m_file != nullptr) std::fclose(m_file);
}

size_t CHttpDownloadFileTask::OnData(char* data, size_t size, size_t count, void* user) {
  auto* attempt = static_cast<Attempt*>(user);
  CHttpDownloadFileTask* task = attempt->task;
  size_t len = size * count;
  if (task->m_ok.load() == 0) return 0;
  if (task->BeManualStop()) {
    task->m_ok = 0;
    return 0;
  }
  // The status is checked at the first body chunk, when the headers of the final reply are
  // complete.
  if (!attempt->checked) {
    attempt->checked = true;
    long status = ResponseCode(attempt->curl);
    if (!Is2xx(status)) return 0;  // an error page is never saved
    if (attempt->requested_from > 0) {
      // Example: with 1000 bytes on disk, requested_from is 1000. A 206 reply starting at 1000 is
      // appended. A 200 resends the whole file, so the file is cut to zero and this chunk is
      // written from the start. A 206 that starts elsewhere is also cut, but its chunk is refused.
      bool resumed = status == 206 && attempt->range_start == attempt->requested_from;
      if (!resumed) {
        // The server ignored or changed the range: start the file again.
        if (std::fflush(task->m_file) != 0 || ::ftruncate(fileno(task->m_file), 0) != 0) return 0;
        std::rewind(task->m_file);
        task->m_done = 0;
        attempt->restarted = true;
        LogMessage("CHttpDownloadFileTask: range %" PRId64
                   " not honoured (status %ld), restart url=%s",
                   attempt->requested_from, status, task->m_url.c_str());
        // A 206 body for another offset cannot be stored at byte 0, so the attempt is aborted and
        // the next one starts from an empty file.
        if (status == 206) return 0;
      }
    }
  }
  size_t written = std::fwrite(data, 1, len, task->m_file);
  task->m_done += uint32_t(written);
  // m_done counts the whole file on disk, while m_attempt_done counts only this attempt's bytes;
  // RunAttempt resets it to 0.
  task->m_attempt_done += uint32_t(written);
  // Progress is reported only when the total is known.
  if (task->m_progress != nullptr && task->m_total.load() > 0) {
    uint32_t done = task->m_manager->ProgressCountsAttemptOnly() ? task->m_attempt_done.load()
                                                                 : task->m_done.load();
    task->m_progress(task->m_context, task->m_userid, task->m_task_id, task->m_total.load(), done,
                     task->m_url.c_str(), task->m_user, task->m_name.c_str());
  }
  return written;
}

bool CHttpDownloadFileTask::RunAttempt(int attempt_index, const std::string& working_path) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    LogMessage("CHttpDownloadFileTask: curl_easy_init fail, url=%s", m_url.c_str());
    return false;
  }
  Attempt attempt;
  attempt.task = this;
  attempt.curl = curl;
  attempt.working_path = working_path;
  // In 64 bits: a working file past 4 GiB must resume where it really ends.
  attempt.requested_from = FileSizeOrZero(working_path);
  m_attempt_done = 0;
  SetCommonOptions(curl, m_url.c_str(), m_manager->GetLowSpeedBytes(),
                   m_manager->GetLowSpeedTime(), &m_stop_flag);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &CHttpDownloadFileTask::OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &attempt);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeaderLine);
  // The header callback writes straight into attempt.range_start, which OnData and the checks
  // below then read.
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &attempt.range_start);
  char range[32];
  if (attempt.requested_from > 0) {
    // The open-ended range "N-" asks for everything from byte N on.
    std::snprintf(range, sizeof range, "%" PRId64 "-", attempt.requested_from);
    curl_easy_setopt(curl, CURLOPT_RANGE, range);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = ResponseCode(curl);
  bool success = rc == CURLE_OK && Is2xx(status);
  if (success && !attempt.checked && attempt.requested_from > 0) {
    // No body came: only a 206 for the asked range keeps what is there.
    bool resumed = status == 206 && attempt.range_start == attempt.requested_from;
    if (!resumed) {
      std::fflush(m_file);
      if (::ftruncate(fileno(m_file), 0) != 0) success = false;
      m_done = 0;
      if (status == 206) success = false;
    }
  }
  // When the reply is a 416, the file is cut to empty so that the next attempt asks for the whole
  // file.
  if (status == 416) {
    // The range lies outside the file on the server: the next attempt starts over.
    std::fflush(m_file);
    if (::ftruncate(fileno(m_file), 0) == 0) m_done = 0;
  }
  LogMessage("CHttpDownloadFileTask: url=%s try=%d from=%" PRId64
             " perform=%d status=%ld done=%u taskid=%d",
             m_url.c_str(), attempt_index, attempt.requested_from, int(rc), status, m_done.load(),
             m_task_id);
  curl_easy_cleanup(curl);
  return success;
}

void CHttpDownloadFileTask::ExecuteTask() {
  LogMessage("CHttpDownloadFileTask: ExecuteTask url=%s taskid=%d", m_url.c_str(), m_task_id);
  // Data goes into save_path plus ".downloading" and is renamed only on success, so save_path
  // never receives a partial attempt.
  std::string working = MakeDownloadingFileName(m_save_path);
  if (m_total.load() == 0) {
    // A HEAD request is made only when the caller passed size 0. The result may still be 0, and
    // then no progress callbacks are made.
    m_total = GetFileSizeWithUrlStoppable(m_url.c_str(), m_manager->GetLowSpeedBytes(),
                                          m_manager->GetLowSpeedTime(), &m_stop_flag);
  }
  bool success = false;
  int attempt = 0;
  for (; !success; ++attempt) {
    if (BeManualStop() || !m_manager->CanRetry(attempt)) break;
    // Each attempt resumes from the bytes already on disk in the working file.
    m_done = uint32_t(FileSizeOrZero(working));
    // Append mode sends every write to the end of the file, matching a Range request that starts
    // at its current size.
    m_file = std::fopen(working.c_str(), "ab");
    // A 1 MiB stdio buffer means fewer write calls for large files.
    if (m_file != nullptr) std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    if (m_file == nullptr) {
      LogMessage("CHttpDownloadFileTask:downloadurl=%s can not create save file:%s ",
                 m_url.c_str(), working.c_str());
      // A file that cannot be opened fails the task with no further attempts.
      m_ok = 0;
      break;
    }
    m_manager->BeginTransfer();
    success = RunAttempt(attempt, working);
    m_manager->EndTransfer();
    // A failing close, such as a flush error, turns success into failure; the next attempt resumes
    // from whatever reached the disk.
    if (std::fclose(m_file) != 0) {
      LogMessage("CHttpDownloadFileTask: close fail error=%d file=%s", errno, working.c_str());
      success = false;
    }
    m_file = nullptr;
  }
  m_ok = success ? 1 : 0;
  LogMessage("CHttpDownloadFileTask:downloadurl=%s  has_try_times=%d m_ok=%s ", m_url.c_str(),
             attempt, BoolStr(success));
  if (success && working != m_save_path) {
    // save_path is removed first because std::rename onto an existing file is
    // implementation-defined.
    std::remove(m_save_path.c_str());
    if (std::rename(working.c_str(), m_save_path.c_str()) == 0) {
      LogMessage("CHttpDownloadFileTask: rename success from: %s   to:%s ", working.c_str(),
                 m_save_path.c_str());
    } else {
      LogMessage("CHttpDownloadFileTask: rename fail error=%d  from:%s   to:%s ", errno,
                 working.c_str(), m_save_path.c_str());
    }
  }
  if (m_finish != nullptr) {
    // finish always receives save_path as the file location, together with the final m_ok.
    m_finish(m_context, m_userid, m_task_id, m_ok.load(), m_url.c_str(), m_save_path.c_str(),
             m_user, m_name.c_str());
  }
}

// ---- CFileTaskManager ----

CFileTaskManager::CFileTaskManager(FileTaskRetryPolicyProc policy) : m_policy(policy) {
  LogMessage("CFileTaskManager:CFileTaskManager ");
  InitCurlOnce();
  m_low_speed_time = kDefaultLowSpeedTime;
}

CFileTaskManager::~CFileTaskManager() {
  // Tasks are moved out under the lock and joined outside it, so a task thread that calls
  // DestroyTask can take the lock and finish.
  std::vector<std::unique_ptr<CFileTaskBase>> owned;
  {
    std::lock_guard<std::mutex> hold(m_list_lock);
    // With m_closing set, StartTask refuses new tasks and ReapFinished does nothing.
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
    // A task that is off the list and has finished is joined and freed. A listed task is kept even
    // when its thread is done, and so is the caller's own task.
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
  // Reaping before each start keeps finished tasks from piling up in m_owned.
  ReapFinished();
  // Ids come from m_next_id; 0 is the answer for any task that was not started.
  task->m_task_id = m_next_id++;
  task->m_userid = m_login_userid;
  task->m_session_key = m_session_key;
  task->m_manager = this;
  task->m_running = true;
  CFileTaskBase* raw = task.get();
  try {
    // std::thread throws std::system_error when no thread can be created. The task is then
    // destroyed by its unique_ptr and never listed.
    raw->m_thread = std::thread([raw] { raw->ThreadMain(); });
  } catch (const std::system_error&) {
    LogMessage("CFileTaskManager: thread start fail taskid=%d", raw->m_task_id);
    return 0;
  }
  // The task is listed only after its thread exists; the held lock keeps the new thread from
  // removing itself before this point.
  m_tasks.push_back(raw);
  m_owned.push_back(std::move(task));
  return raw->m_task_id;
}

int32_t CFileTaskManager::AddDownloadTextTask(int32_t context, const char* url, void* user,
                                              FileTaskTextFinishProc finish, const char* name) {
  // A text download is a post with an empty body, which ExecuteTask sends as a GET.
  return AddPostTextTask(context, url, "", user, finish, name);
}

int32_t CFileTaskManager::AddPostTextTask(int32_t context, const char* url, const char* body,
                                          void* user, FileTaskTextFinishProc finish,
                                          const char* name) {
  auto task = std::make_unique<CHttpDownloadTextTask>();
  task->SetCaller(context, user, name);
  task->m_url = NullToEmpty(url);
  task->m_body = NullToEmpty(body);
  task->m_finish = finish;
  // An empty URL makes StartTask return 0 without starting a thread.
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
    // task_id 0 matches every listed task.
    if (task_id == 0 || task->m_task_id == task_id) {
      LogMessage("CFileTaskManager::DestroyTask taskid=%d", task->m_task_id);
      // Only a running task gets its stop flag set.
      if (task->m_running.load()) task->m_stop_flag = 1;
      it = m_tasks.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  // Frees only tasks whose thread has ended. A task that was just stopped is freed by a later call
  // once its thread finishes.
  ReapFinished();
  return removed;
}

bool CFileTaskManager::DestroyTaskAndWait(int32_t task_id) {
  std::vector<std::unique_ptr<CFileTaskBase>> taken;
  auto self = std::this_thread::get_id();
  bool removed = false;
  {
    std::lock_guard<std::mutex> hold(m_list_lock);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
      CFileTaskBase* task = *it;
      if (task_id != 0 && task->m_task_id != task_id) {
        ++it;
        continue;
      }
      LogMessage("DestroyTask: taskid=%d ", task->m_task_id);
      if (task->m_running.load()) task->m_stop_flag = 1;
      it = m_tasks.erase(it);
      removed = true;
      // A thread cannot wait for itself, so its own task stays in m_owned and is reaped later.
      if (task->m_thread.get_id() == self) continue;  // freed once its thread has ended
      for (auto owned = m_owned.begin(); owned != m_owned.end(); ++owned) {
        if (owned->get() == task) {
          // Ownership is taken out under the lock, and the joins below run outside it, so other
          // list users are not blocked while the threads end.
          taken.push_back(std::move(*owned));
          m_owned.erase(owned);
          break;
        }
      }
    }
  }
  for (auto& task : taken) {
    LogMessage("CFileTaskBase  destory taskid=%d  PThreadJoin()", task->m_task_id);
    // Each task is destroyed when taken goes out of scope after its thread has been joined.
    task->JoinThread();
    LogMessage("CFileTaskBase  destoried  taskid=%d ", task->m_task_id);
  }
  return removed;
}

bool CFileTaskManager::CanRetry(int attempt) const {
  // Without a policy, only the first attempt is made.
  if (m_policy == nullptr) return attempt == 0;
  return m_policy(attempt);
}

void CFileTaskManager::BeginTransfer() {
  // A lock separate from m_list_lock, so transfer counting never waits on list operations.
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
  // Later attempts read these values through GetLowSpeedBytes and GetLowSpeedTime; 0 for either
  // turns the check off in SetCommonOptions.
  m_low_speed_bytes = bytes_per_second;
  m_low_speed_time = seconds;
}

size_t CFileTaskManager::GetTaskCount() {
  std::lock_guard<std::mutex> hold(m_list_lock);
  return m_tasks.size();
}

CFileTaskManager* GetFileTaskManager() {
  // A function-local static, built on the first call and destroyed at program exit.
  static CFileTaskManager manager(&FileTaskRetryPolicy);
  return &manager;
}

bool FileTaskRetryPolicy(int attempt) {
  bool (*probe)() = g_network_lost_probe.load();
  if (probe != nullptr && probe()) return false;
  // Allows attempts 0 to 4, five tries in all, unless the probe reports a lost network, which
  // stops any further attempt at once.
  return attempt >= 0 && attempt <= 4;
}

void SetNetworkLostProbe(bool (*probe)()) { g_network_lost_probe = probe; }

// ---- Synchronous requests ----

namespace {

size_t DiscardHeader(char*, size_t size, size_t count, void*) { return size * count; }

size_t AppendToString(char* data, size_t size, size_t count, void* out) {
  auto* text = static_cast<std::string*>(out);
  // The same cap as text tasks; returning 0 aborts the transfer.
  if (text->size() + size * count > kMaxTextReplyBytes) return 0;
  text->append(data, size * count);
  return size * count;
}

struct SyncFileDownload {
  CURL* curl = nullptr;
  const char* url = nullptr;
  const char* save_path = nullptr;
  FILE* file = nullptr;
  uint64_t written = 0;
  uint32_t size = 0;
  HttpDownloadProgressProc progress = nullptr;
};

size_t SyncFileData(char* data, size_t size, size_t count, void* user) {
  auto* state = static_cast<SyncFileDownload*>(user);
  size_t len = size * count;
  // The file is opened at the first chunk, so a refused reply never creates or truncates it.
  if (state->file == nullptr) {
    if (!Is2xx(ResponseCode(state->curl))) return 0;
    std::string chunk(data, len);
    // A chunk containing both "<html>" and "404" is refused even under a 2xx status.
    if (chunk.find("<html>") != std::string::npos && chunk.find("404") != std::string::npos)
      return 0;
    state->file = std::fopen(state->save_path, "wb");
    if (state->file == nullptr) {
      LogMessage("HttpDownloadFileInCurrentThread: can not create file:%s", state->save_path);
      return 0;
    }
  }
  size_t written = std::fwrite(data, 1, len, state->file);
  state->written += written;
  if (state->progress != nullptr)
    state->progress(int32_t(state->size), int32_t(state->written), state->url, state->save_path);
  return written;
}

}  // namespace

uint32_t GetFileSizeWithUrl(const char* url) {
  // Uses a low-speed limit of 1 byte per second for 60 seconds and no stop flag.
  return GetFileSizeWithUrlStoppable(url, 1, kDefaultLowSpeedTime, nullptr);
}

uint32_t GetFileSizeWithUrlStoppable(const char* url, long low_speed_bytes, long low_speed_time,
                                     const std::atomic<uint8_t>* stop_flag) {
  if (url == nullptr || *url == '\0') return 0;
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;
  SetCommonOptions(curl, url, low_speed_bytes, low_speed_time, stop_flag);
  // NOBODY turns the request into a HEAD; header lines are accepted and discarded.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &DiscardHeader);
  CURLcode rc = curl_easy_perform(curl);
  uint32_t size = 0;
  if (rc != CURLE_OK) {
    LogMessage("GetFileSizeWithUrl curl_easy_perform  fail:url=%s, ret=%d ", url, int(rc));
  } else {
    curl_off_t length = -1;
    CURLcode info = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (info != CURLE_OK) {
      LogMessage("GetFileSizeWithUrl curl_easy_getinfo  fail:url=%s, ret=%d ", url, int(info));
    } else if (Is2xx(ResponseCode(curl)) && length > 0) {
      size = uint32_t(length);
    }
  }
  curl_easy_cleanup(curl);
  return size;
}

bool HttpDownloadTextInCurrentThread(const char* url, const char* body, std::string& out) {
  // out is cleared first, so the caller never sees text left over from an earlier call.
  out.clear();
  if (url == nullptr || *url == '\0') return false;
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  SetCommonOptions(curl, url, 1, kDefaultLowSpeedTime, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  if (body != nullptr && *body != '\0') {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // Without POSTFIELDSIZE, libcurl takes the body's length with strlen.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = ResponseCode(curl);
  LogMessage("HttpDownloadTextInCurrentThread:  url_ret=%d  url=%s  get=%s", int(rc), url,
             out.c_str());
  curl_easy_cleanup(curl);
  return rc == CURLE_OK && Is2xx(status);
}

bool HttpDownloadFileInCurrentThread(const char* url, const char* save_path, uint32_t size,
                                     HttpDownloadProgressProc progress) {
  if (url == nullptr || *url == '\0' || save_path == nullptr || *save_path == '\0') return false;
  InitCurlOnce();
  // A zero size is replaced by a HEAD lookup, which may itself return 0.
  if (size == 0) size = GetFileSizeWithUrl(url);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  SyncFileDownload state;
  state.curl = curl;
  state.url = url;
  state.save_path = save_path;
  state.size = size;
  state.progress = progress;
  SetCommonOptions(curl, url, 1, kDefaultLowSpeedTime, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &SyncFileData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  CURLcode rc = curl_easy_perform(curl);
  long status = ResponseCode(curl);
  curl_easy_cleanup(curl);
  bool ok = rc == CURLE_OK && Is2xx(status);
  if (state.file != nullptr && std::fclose(state.file) != 0) ok = false;
  // A 2xx reply with no body never opened the file, so an empty file is created here.
  if (ok && state.file == nullptr) {
    // An empty body: the file exists and is empty.
    FILE* empty = std::fopen(save_path, "wb");
    ok = empty != nullptr && std::fclose(empty) == 0;
  }
  // A file this call opened is removed on failure. When the file was never opened, nothing is
  // touched and any earlier file at save_path stays.
  if (!ok && state.file != nullptr) std::remove(save_path);
  LogMessage("HttpDownloadFileInCurrentThread: url=%s ret=%d status=%ld file=%s", url, int(rc),
             status, save_path);
  return ok;
}

std::string MakeDownloadingFileName(const std::string& path) {
  static const std::string kSuffix = ".downloading";
  // Returns a path that already ends in ".downloading" unchanged, so the suffix is never doubled;
  // ExecuteTask then sees working == save_path and skips the rename.
  if (path.size() >= kSuffix.size() &&
      path.compare(path.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
    return path;
  return path + kSuffix;
}

}  // namespace talvo
