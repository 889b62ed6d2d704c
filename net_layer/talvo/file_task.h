// File tasks: HTTP text requests, resumable HTTP file downloads and resource
// uploads, each on a thread of its own, created, numbered and stopped by a
// CFileTaskManager. Callbacks run on the task's thread; the texts they get are
// valid only during the call, and no lock of the manager is held then.
//
// Ownership: a task belongs to its manager. A task taken off the list
// (DestroyTask) is told to stop; it is freed once its thread has ended. The
// manager's destructor stops every task and waits for its thread, so no task
// outlives the manager it reports to.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace talvo {

class CFileTaskManager;
class CUploadResTask;
struct NConnUploadFileInfo;

// (host context, userid, task id, ok, URL, reply text, user record, name)
using FileTaskTextFinishProc = void (*)(int32_t context, int64_t userid, int32_t task_id,
                                        uint8_t ok, const char* url, const char* reply,
                                        void* user, const char* name);
// (host context, userid, task id, ok, URL, save path, user record, name)
using FileTaskFileFinishProc = void (*)(int32_t context, int64_t userid, int32_t task_id,
                                        uint8_t ok, const char* url, const char* save_path,
                                        void* user, const char* name);
// (host context, userid, task id, total, done, URL, user record, name)
using FileTaskProgressProc = void (*)(int32_t context, int64_t userid, int32_t task_id,
                                      uint32_t total, uint32_t done, const char* url, void* user,
                                      const char* name);
// Progress of the synchronous download: (total, done, URL, save path).
using HttpDownloadProgressProc = void (*)(int32_t total, int32_t done, const char* url,
                                          const char* save_path);
// A text reply (web API, web configuration) longer than this fails its
// request: a server cannot make a text task hold unbounded memory.
inline constexpr size_t kMaxTextReplyBytes = 16u << 20;

// Whether attempt index n (from 0) may run.
using FileTaskRetryPolicyProc = bool (*)(int attempt);

class CFileTaskBase {
 public:
  virtual ~CFileTaskBase();
  CFileTaskBase(const CFileTaskBase&) = delete;
  CFileTaskBase& operator=(const CFileTaskBase&) = delete;

  // The task's whole work, run on its thread.
  virtual void ExecuteTask() = 0;
  // "CHttpDownloadTextTask", "CHttpDownloadFileTask" or "CUploadResTask".
  virtual const char* GetTaskClassName() const = 0;

  int32_t GetTaskId() const { return m_task_id; }
  bool BeManualStop() const { return m_stop_flag.load() != 0; }
  // Clears the thread marker once ExecuteTask has returned.
  void SetTaskFinish();
  bool IsRunning() const { return m_running.load(); }
  bool IsOk() const { return m_ok.load() != 0; }
  uint32_t GetDone() const { return m_done.load(); }
  uint32_t GetTotal() const { return m_total.load(); }

 protected:
  CFileTaskBase() = default;
  // What the caller gives every task: host context, user record and name.
  void SetCaller(int32_t context, void* user, const char* name);

  int64_t m_userid = 0;
  std::string m_session_key;
  int32_t m_task_id = 0;
  std::atomic<bool> m_running{false};  // the thread marker
  std::atomic<uint8_t> m_stop_flag{0};
  void* m_user = nullptr;
  std::string m_name;
  std::atomic<uint8_t> m_ok{1};
  std::atomic<uint32_t> m_done{0};
  std::atomic<uint32_t> m_total{0};
  std::atomic<uint32_t> m_attempt_done{0};  // bytes of the running attempt
  int32_t m_context = 0;
  CFileTaskManager* m_manager = nullptr;

 private:
  friend class CFileTaskManager;
  void ThreadMain();
  void JoinThread();

  std::thread m_thread;
  std::atomic<bool> m_thread_done{false};  // ThreadMain has returned
};

class CHttpDownloadTextTask : public CFileTaskBase {
 public:
  void ExecuteTask() override;
  const char* GetTaskClassName() const override { return "CHttpDownloadTextTask"; }

 private:
  friend class CFileTaskManager;
  static size_t OnData(char* data, size_t size, size_t count, void* self);

  std::string m_url;
  std::string m_reply;
  std::string m_body;  // "" for GET, else the POST body
  FileTaskTextFinishProc m_finish = nullptr;
};

class CHttpDownloadFileTask : public CFileTaskBase {
 public:
  ~CHttpDownloadFileTask() override;
  void ExecuteTask() override;
  const char* GetTaskClassName() const override { return "CHttpDownloadFileTask"; }

 private:
  friend class CFileTaskManager;
  struct Attempt;
  static size_t OnData(char* data, size_t size, size_t count, void* attempt);
  bool RunAttempt(int attempt_index, const std::string& working_path);

  std::string m_url;
  std::string m_save_path;
  FILE* m_file = nullptr;  // open while an attempt runs
  FileTaskFileFinishProc m_finish = nullptr;
  FileTaskProgressProc m_progress = nullptr;
};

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

  // Resource upload tasks (upload_res_task.h).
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
  // callback included) and frees it. Never call it from a task's callback
  // for a task of the same manager that is still running.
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

  // With true, the file progress callback counts only the bytes of the
  // running attempt, not those a resumed file held before (default false).
  void SetProgressCountsAttemptOnly(bool attempt_only) { m_progress_attempt_only = attempt_only; }
  bool ProgressCountsAttemptOnly() const { return m_progress_attempt_only.load(); }

 private:
  int32_t StartTask(std::unique_ptr<CFileTaskBase> task, bool ready);
  // The listed upload task with that id, or null. Caller holds m_list_lock.
  CUploadResTask* FindUploadTask(int32_t task_id);
  void ReapFinished();

  std::mutex m_list_lock;
  std::vector<CFileTaskBase*> m_tasks;                  // listed, creation order
  std::vector<std::unique_ptr<CFileTaskBase>> m_owned;  // every task not yet freed
  bool m_closing = false;
  std::mutex m_counter_lock;
  int32_t m_running_transfers = 0;
  int32_t m_next_id = 3;
  int64_t m_login_userid = 0;
  std::string m_session_key;
  FileTaskRetryPolicyProc m_policy = nullptr;
  std::atomic<long> m_low_speed_bytes{1};
  std::atomic<long> m_low_speed_time{60};
  std::atomic<bool> m_progress_attempt_only{false};
};

// The process-wide manager with FileTaskRetryPolicy, made on first use.
CFileTaskManager* GetFileTaskManager();

// talvo's retry policy: attempts 0 to 4 unless the network counts as lost.
bool FileTaskRetryPolicy(int attempt);
// The connection manager installs the test of a lost network (none: up).
void SetNetworkLostProbe(bool (*probe)());

// Size from a header-only request; 0 on failure.
uint32_t GetFileSizeWithUrl(const char* url);
// One request on the calling thread (POST when body is not empty); true for
// a 2xx reply. out holds the reply body whatever the status.
bool HttpDownloadTextInCurrentThread(const char* url, const char* body, std::string& out);
// One download on the calling thread straight into save_path; true for a 2xx
// reply whose body was written whole. A failed download leaves no file.
bool HttpDownloadFileInCurrentThread(const char* url, const char* save_path, uint32_t size,
                                     HttpDownloadProgressProc progress);
// path + ".downloading", unless it already ends so.
std::string MakeDownloadingFileName(const std::string& path);

}  // namespace talvo
