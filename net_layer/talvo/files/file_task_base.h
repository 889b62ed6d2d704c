// CFileTaskBase: one transfer on a thread of its own, made, numbered and
// stopped by a CFileTaskManager, and the plain callbacks through which the
// tasks report. Callbacks run on the task's thread; the texts they get are
// valid only during the call, and no lock of the manager is held then.
// The thread holds its task (a shared pointer) until its body has returned,
// so a task taken off the list ends on its own; the last holder frees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/http/http.h"
#include "platform/thread/owned_thread.h"

namespace talvo {

class CFileTaskManager;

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
// A text reply (web API, web configuration) longer than this fails its
// request: a server cannot make a text task hold unbounded memory.
inline constexpr size_t kMaxTextReplyBytes = platform::http::kMaxTextBytes;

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
  // The manager's low-speed limit and this task's stop flag.
  platform::http::Options TransferOptions() const;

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

  // Stopped and joined when the task goes; a task freed on its own thread
  // (its body held the last reference) hands it to the reaper.
  platform::OwnedThread m_thread;
};

}  // namespace talvo
