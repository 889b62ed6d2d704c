// CUpdateCheckThread: pass after pass, fetches the version document, collects
// the files of every newer version, downloads and verifies the missing ones
// into a folder per version and stores the complete set as the ready version.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "novaq/novaq.h"
#include "novaq/version_document.h"
#include "platform/sync/mutex.h"
#include "platform/thread/owned_thread.h"

namespace novaq {

// The check callback: set by every UpdateStartChecking, never cleared.
void SetCheckCallback(UpdateEventCallback callback);
// True while the check callback runs on the calling thread (the check thread
// or the thread of its running file download).
bool InCheckCallback();

// Progress of one update file: event 4 (expected size, bytes so far, URL).
void OnVersionFileProgress(int32_t total, int32_t done, const char* url);
// True when every pending file's verified copy is in place; stops at the
// first that is not.
bool CheckAllFilesMd5(const UpdatePendingVersion& pending);

class CUpdateCheckThread {
 public:
  // The thread starts at once.
  CUpdateCheckThread(std::string check_url, std::string file_base_url, std::string local_version,
                     int32_t interval_second);
  // Stops the thread (a running transfer is aborted) and waits until it has
  // ended; about a second at most.
  ~CUpdateCheckThread();
  CUpdateCheckThread(const CUpdateCheckThread&) = delete;
  CUpdateCheckThread& operator=(const CUpdateCheckThread&) = delete;

  // For a stop asked from inside a callback, on the thread itself: it cannot
  // wait for itself, so it only asks and the thread ends after the callback.
  bool IsOwnThread() const { return thread_.IsOwnThread(); }
  void RequestStop() EXCLUDES(wake_lock_);
  // Stops a check whose thread cannot be waited for here (a stop asked from
  // inside a check callback, on the thread or on that of its download): the
  // thread frees the object once its loop has ended, and the library's
  // reaper joins the thread. Freed at once when the loop has ended already.
  static void Retire(std::unique_ptr<CUpdateCheckThread> check) EXCLUDES(retire_lock_);

  // The loop of the thread: a pass whenever the wait has passed since the
  // last one, until the stop flag is set.
  void DoExecute();

 private:
  bool DownAndParseWebConfig();
  bool DownloadVersionFiles();
  bool DownloadOneFile(UpdateFileRecord& record);

  UpdatePendingVersion pending_;
  std::string check_url_;
  std::string file_base_url_;
  std::string local_version_;
  int32_t wait_ms_;
  std::atomic<bool> stop_{false};
  uint32_t last_pass_tick_ = 0;
  platform::Mutex wake_lock_;
  platform::CondVar wake_;  // the stop flag set
  platform::Mutex retire_lock_;
  bool loop_ended_ GUARDED_BY(retire_lock_) = false;
  // This object itself, once retired: freed by the thread at its end.
  std::unique_ptr<CUpdateCheckThread> retired_ GUARDED_BY(retire_lock_);
  platform::OwnedThread thread_;  // last: it goes first
};

}  // namespace novaq
