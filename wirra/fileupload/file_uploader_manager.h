// FileUploaderManager: the upload tasks of the process, the user's file-server
// login (id, token, address list) and the event functions given to each new
// task; FUCreateTask checks a request and starts its task.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "wirra/fileupload/file_uploader.h"
#include "wirra/fileupload/upload_types.h"

namespace wirra {

class FileUploaderManager {
 public:
  // The Library's manager (wirra/conn/library.h).
  static FileUploaderManager& Instance();

  FileUploaderManager() = default;
  // Stops and destroys every task.
  ~FileUploaderManager();
  FileUploaderManager(const FileUploaderManager&) = delete;
  FileUploaderManager& operator=(const FileUploaderManager&) = delete;

  // After each login: the values and event functions of the tasks made from
  // now on (running tasks keep theirs).
  void Init(int64_t userid, const std::string& token, const std::string& server_address,
            const UploadEvents& events) EXCLUDES(lock_);

  // Makes and starts a task (userid 0: the manager's); its id, or 0 when
  // the task could not be made (an empty list, a file that cannot be opened).
  int32_t CreateTask(const std::vector<UploadFileParam>& params, const std::string& userdata,
                     int32_t user_value, int64_t userid = 0) EXCLUDES(lock_);
  // Cancels every file of the task (empty name) or the one of that path;
  // false when no listed task has the id or no file matched.
  bool StopTask(int32_t taskid, const std::string& filename) EXCLUDES(lock_);
  // Destroys every task (stopping the running ones) or only the finished
  // ones; the count. A task removed from inside its own event is stopped;
  // its thread ends on its own (its last events still come).
  int RemoveTasks(bool only_finished) EXCLUDES(lock_);
  // Asks every task to stop, without waiting.
  void StopTasks() EXCLUDES(lock_);
  // True when no task will call an event function again.
  bool AllEnded() const;

  int64_t userid() const EXCLUDES(lock_);

 private:
  // Tasks are destroyed outside it (their events may call the manager).
  mutable platform::Mutex lock_;
  std::vector<std::unique_ptr<UploadTask>> tasks_ GUARDED_BY(lock_);
  // The task threads that have not made their last event call yet, also
  // those of tasks removed from inside their own event.
  const std::shared_ptr<std::atomic<int>> running_ = std::make_shared<std::atomic<int>>(0);
  // The login the next tasks use; set together by Init.
  int64_t userid_ GUARDED_BY(lock_) = 0;
  std::string token_ GUARDED_BY(lock_);
  std::string server_address_ GUARDED_BY(lock_);
  UploadEvents events_ GUARDED_BY(lock_);
};

// Whether a file may be uploaded for the user: restypes 40 to 69 are the
// user's own files and need an owner (belongtype 1: the user himself);
// every other type only goes without one.
bool IsUserManageableFileType(int32_t restype);
bool CheckParamValidity(const UploadFileParam& param, int64_t userid);

// Checks every file against the manager's user, then makes the task; its id,
// 0 on failure (logged).
int32_t FUCreateTask(FileUploaderManager& manager, const std::vector<UploadFileParam>& params,
                     const std::string& userdata, int32_t user_value);
// The same on the library's manager.
int32_t FUCreateTask(const std::vector<UploadFileParam>& params, const std::string& userdata,
                     int32_t user_value);

}  // namespace wirra
