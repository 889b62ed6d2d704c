// CFileTaskManager: makes, numbers, lists and stops the file tasks, counts the
// running transfers and holds the retry policy and the low-speed limit.
//
// Ownership: the list and the task's own thread hold a task. A task taken
// off the list (DestroyTask) is told to stop and ends on its own; the last
// holder frees it (on its own thread, the reaper then joins the thread). The
// manager counts the task threads still running: its destructor and
// DestroyTaskAndWait(0) wait for them all, so no task outlives the manager
// it reports to.
// Locks: m_list_lock guards the list, the login values, the numbering and
// the count of task threads; m_counter_lock the running transfers. Neither
// is held while a task's callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net_layer/talvo/files/file_task_base.h"
#include "platform/sync/mutex.h"

namespace talvo {

class CUploadResTask;
struct NConnUploadFileInfo;

// Whether attempt index n (from 0) may run; asked on the task's thread.
using FileTaskRetryPolicyProc = bool (*)(int attempt);

class CFileTaskManager {
 public:
  explicit CFileTaskManager(FileTaskRetryPolicyProc policy);
  // Stops every task and waits until their threads have ended.
  ~CFileTaskManager();
  CFileTaskManager(const CFileTaskManager&) = delete;
  CFileTaskManager& operator=(const CFileTaskManager&) = delete;

  void SetLoginInfo(int64_t userid, const char* session_key);
  int64_t GetLoginUserId();

  // Each returns the new task id, or 0 when the task did not start (missing
  // inputs); a task that did not start is neither listed nor called back.
  int32_t AddDownloadTextTask(int32_t context, const char* url, void* user,
                              FileTaskTextFinishProc finish, const char* name);
  int32_t AddPostTextTask(int32_t context, const char* url, const char* body, void* user,
                          FileTaskTextFinishProc finish, const char* name);
  // size 0: the task asks the server for the size.
  int32_t AddDownloadFileTask(int32_t context, const char* url, const char* name, void* user,
                              const char* save_path, uint32_t size, FileTaskFileFinishProc finish,
                              FileTaskProgressProc progress);

  // Resource upload tasks (upload_res_task.h). The callbacks run on the
  // task's thread.
  using UploadDoneProc = void (*)(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                                  NConnUploadFileInfo* first, void* user, const char* name);
  using UploadFileProc = void (*)(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                                  NConnUploadFileInfo* file, void* user, const char* name);
  using UploadProgressProc = void (*)(int32_t context, int64_t userid, int32_t task_id,
                                      uint32_t total, uint32_t done, NConnUploadFileInfo* file,
                                      void* user, const char* name);
  int32_t AddUploadResTask(int32_t context, const char* server, const NConnUploadFileInfo* records,
                           int count, const char* name, void* user, UploadDoneProc done,
                           UploadFileProc file_begun, UploadFileProc file_ended,
                           UploadProgressProc progress);
  bool AddUploadFiles(int32_t task_id, const NConnUploadFileInfo* records, int count);
  bool CancelUploadFile(int32_t task_id, uint32_t file_id);

  // Takes the task with that id (every task for 0) off the list and tells it
  // to stop. True when at least one was taken off.
  bool DestroyTask(int32_t task_id);
  // The same, then waits until each task's thread has ended (its finish
  // callback and its thread-locals included), also a finished task's that
  // has taken itself off the list. Called from a task's own callback it
  // does not wait; never call it there for another task that still runs.
  bool DestroyTaskAndWait(int32_t task_id);
  bool CanRetry(int attempt) const;

  void BeginTransfer();
  void EndTransfer();
  bool HasRunningDownloads();

  // A transfer slower than bytes_per_second for seconds ends (default 1 B/s
  // for 60 s), so a stalled server cannot hold a task forever. seconds is
  // also the longest a resource upload waits for a reply or for room to send.
  void SetLowSpeedLimit(long bytes_per_second, long seconds);
  long GetLowSpeedBytes() const { return m_low_speed_bytes.load(); }
  long GetLowSpeedTime() const { return m_low_speed_time.load(); }

  // Number of listed tasks.
  size_t GetTaskCount();

  // For the fuzz targets: while an answer is set, a text task is not made;
  // its finish callback runs at once on the calling thread with the text the
  // answer gives for the URL and body, or as a failed transfer when it gives
  // none. Returns the answer set before (restore it when done).
  using TextAnswer =
      std::function<std::optional<std::string>(const std::string& url, const std::string& body)>;
  TextAnswer SetTextAnswerForTesting(TextAnswer answer);

  // With true, the file progress callback counts only the bytes of the
  // running attempt, not those a resumed file held before (default false).
  void SetProgressCountsAttemptOnly(bool attempt_only) { m_progress_attempt_only = attempt_only; }
  bool ProgressCountsAttemptOnly() const { return m_progress_attempt_only.load(); }
  // With true, a size given to AddDownloadFileTask is the file's length as
  // its server stated it (an update server's offer): it binds the transfer
  // as a HEAD's answer does (default false: such a size feeds the progress
  // alone).
  void SetGivenSizeIsServersLength(bool servers) { m_given_size_is_servers = servers; }
  bool GivenSizeIsServersLength() const { return m_given_size_is_servers.load(); }
  // With true, a text reply is one a program acts on: whatever its status,
  // a body that ended where the connection closed is held to the length a
  // HEAD of its URL then tells, as a file's is (default false: any reply
  // libcurl completes is the text).
  void SetTextsHeldWhole(bool whole) { m_texts_held_whole = whole; }
  bool TextsHeldWhole() const { return m_texts_held_whole.load(); }

 private:
  int32_t StartTask(std::shared_ptr<CFileTaskBase> task, bool ready) REQUIRES(m_list_lock);
  // The listed upload task with that id, or null.
  CUploadResTask* FindUploadTask(int32_t task_id) REQUIRES(m_list_lock);
  // The last step of a task's thread, after it has let go of its task.
  void OnTaskThreadEnded(int32_t task_id) EXCLUDES(m_list_lock);

  platform::Mutex m_list_lock;
  platform::CondVar m_threads_ended;  // a task thread's body ended
  std::vector<std::shared_ptr<CFileTaskBase>> m_tasks GUARDED_BY(m_list_lock);  // creation order
  int m_task_threads GUARDED_BY(m_list_lock) = 0;  // task threads whose body still runs
  // Their tasks' ids and threads.
  std::map<int32_t, std::thread::id> m_live_tasks GUARDED_BY(m_list_lock);
  bool m_closing GUARDED_BY(m_list_lock) = false;
  int32_t m_next_id GUARDED_BY(m_list_lock) = 3;
  int64_t m_login_userid GUARDED_BY(m_list_lock) = 0;
  std::string m_session_key GUARDED_BY(m_list_lock);
  TextAnswer m_text_answer GUARDED_BY(m_list_lock);
  platform::Mutex m_counter_lock;
  int32_t m_running_transfers GUARDED_BY(m_counter_lock) = 0;
  FileTaskRetryPolicyProc m_policy = nullptr;
  std::atomic<long> m_low_speed_bytes{platform::http::kDefaultLowSpeedBytes};
  std::atomic<long> m_low_speed_time{platform::http::kDefaultLowSpeedSeconds};
  std::atomic<bool> m_progress_attempt_only{false};
  std::atomic<bool> m_given_size_is_servers{false};
  std::atomic<bool> m_texts_held_whole{false};
};

// The process-wide manager with FileTaskRetryPolicy, made on first use; the
// library's owner holds it (session/conn_manager.cpp).
CFileTaskManager* GetFileTaskManager();

// talvo's retry policy: attempts 0 to 4 unless the network counts as lost.
bool FileTaskRetryPolicy(int attempt);
// The connection manager installs the test of a lost network (none: up).
void SetNetworkLostProbe(bool (*probe)());

}  // namespace talvo
