// FileUploaderManager: the upload tasks of the process, the user's file-server
// login (id, token, address list) and the event functions given to each new
// task; FUCreateTask checks a request and starts its task.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wirra/fileupload/file_uploader.h"
#include "wirra/fileupload/upload_types.h"

namespace wirra {

class FileUploaderManager {
 public:
  // The one manager of the library, made on first use.
  static FileUploaderManager& Instance();

  FileUploaderManager() = default;
  // Stops and destroys every task.
  ~FileUploaderManager();
  FileUploaderManager(const FileUploaderManager&) = delete;
  FileUploaderManager& operator=(const FileUploaderManager&) = delete;

  // After each login: the values and event functions of the tasks made from
  // now on (running tasks keep theirs).
  void Init(int64_t userid, const std::string& token, const std::string& server_address,
            const UploadEvents& events);

  // Makes and starts a task (userid 0: the manager's); its id, or 0 when
  // the task could not be made (an empty list, a file that cannot be opened).
  int32_t CreateTask(const std::vector<UploadFileParam>& params, const std::string& userdata,
                     int32_t user_value, int64_t userid = 0);
  // Cancels every file of the task (empty name) or the one of that path;
  // false when no listed task has the id or no file matched.
  bool StopTask(int32_t taskid, const std::string& filename);
  // Destroys every task (stopping the running ones) or only the finished
  // ones; the count. A task removed from inside its own event is stopped
  // and destroyed once it has ended, or by the next removal of every task
  // made from another thread.
  int RemoveTasks(bool only_finished);
  // Asks every task to stop, without waiting.
  void StopTasks();
  // True when no task will call an event function again.
  bool AllEnded();

  int64_t userid() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<FileUploader>> tasks_;
  // Stopped from their own thread; destroyed once they have ended.
  std::vector<std::unique_ptr<FileUploader>> ending_;
  int64_t userid_ = 0;
  std::string token_;
  std::string server_address_;
  UploadEvents events_;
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
