// UploadTask: one upload task. Its thread logs in to the file server with
// the user's token, then sends its files one after the other (BeginFile,
// FileData packets from the offset the server holds, EndFile), follows the
// server to another one when told, and reports through the event functions.
//
// The first error ends the task; every file not reported yet then gets its
// EndFile event (not ok) and AllFinish follows. A file is only read up to
// the size it had when the task was made, and a resume offset outside it is
// refused. Destroying a running task stops it at once: its connection is
// cut, and its remaining events still come before the destructor returns.
// Only a stop while file data goes out is the error "canceled"; elsewhere
// the stop ends the task with what the step gives (a cut login or command
// fails as "net error"; between files there is no error).
// A task destroyed from inside its own event is stopped the same way; its
// thread then ends on its own, with the FileUploader it holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/local_file.h"
#include "platform/sync/mutex.h"
#include "platform/thread/owned_thread.h"
#include "wirra/fileupload/upload_types.h"
#include "wirra/login/client_login.h"

namespace wirra {

// The socket time-out of a file-server connection, in seconds.
inline constexpr int32_t kFileServerTimeoutSeconds = 60;
// File data is read in blocks of this many bytes.
inline constexpr size_t kUploadReadBlockBytes = 4 * 1024 * 1024;

// One file inside a task.
struct UploadFile {
  int32_t restype = 0;
  int32_t belongtype = 0;
  int64_t belongto = 0;
  std::string filename;
  int32_t taskid = 0;
  std::atomic<bool> canceled{false};
  bool done = false;  // EndFile was sent for it
  std::string md5;
  std::string crc32;
  int64_t fileid = 0;
  int64_t filesize = 0;
  int64_t uploadsize = 0;
  std::atomic<int32_t> state{UploadFileResult_Waiting};
  bool reported = false;  // its EndFile event was sent
};

// The work of one task: its files, the file-server exchange and the events.
// Held by the task and by its thread's body, so that it outlives a task
// destroyed from inside its own event.
class FileUploader : public std::enable_shared_from_this<FileUploader> {
 public:
  // The connection to one file server: a login with the user's token.
  class ServerConnection : public ClientLogin {
   public:
    ServerConnection(int64_t userid, std::string token, std::string address);
    bool login();

    const int64_t userid;
    const std::string token;
    const std::string address;
  };

  // The next task id of the process, from 100000000 on.
  static int32_t NextTaskId();

  // Adds every file in order; an empty list, or a file that cannot be opened,
  // sets the error 8 (see m_err_code()). running counts the threads of the
  // manager's tasks that have not made their last event call yet.
  FileUploader(std::shared_ptr<std::atomic<int>> running, int64_t userid, std::string token,
               std::string server_address, std::string userdata, int32_t user_value,
               const std::vector<UploadFileParam>& params, UploadEvents events);
  FileUploader(const FileUploader&) = delete;
  FileUploader& operator=(const FileUploader&) = delete;

  // Runs the work on thread, counted as running until its last event call;
  // false when the work has an error or no thread could be made.
  bool StartUpload(platform::OwnedThread& thread);
  // Stops the work and cuts its connections, without waiting.
  void Stop();
  // Cuts again until the thread's work is over.
  void CutUntilEnded() EXCLUDES(ended_lock_);
  bool CancelUpload(const std::string& filename);
  void SetError(int32_t code, const std::string& description,
                const std::string& description2 = std::string()) EXCLUDES(error_lock_);
  std::string m_err_description() const EXCLUDES(error_lock_);
  int32_t m_err_code() const { return err_code_.load(); }
  bool has_error() const { return m_err_code() >= UploadFileResult_NetErr; }
  bool finished() const { return finished_.load(); }
  bool ended() EXCLUDES(ended_lock_);
  void CloseFile() { local_file_.Close(); }

  int32_t m_taskid() const { return taskid_; }

 private:
  // Where the sender of a shift record should go.
  struct ShiftRecord {
    int64_t fileid = 0;
    int64_t offset = 0;
    std::string server_addr;
  };

  bool AddFile(const UploadFileParam& param);
  void UploadThread() EXCLUDES(ended_lock_);
  void DoUpload();
  UploadFile* FindNextFile();
  int32_t UploadAFile(UploadFile& file, ServerConnection& connection, int depth);
  int32_t SendCmd_BeginFile(UploadFile& file, ServerConnection& connection, ShiftRecord& shift);
  int32_t SendCmd_FileData(UploadFile& file, ServerConnection& connection);
  // The result of a stop while file data goes out.
  int32_t StoppedInData();
  int32_t SendCmd_EndFile(UploadFile& file, ServerConnection& connection);
  void FillFileInfo(const UploadFile& file);
  UploadFileInfo InfoOf(const UploadFile& file) const;
  void ReportEndFile(UploadFile& file, bool ok, const UploadFileInfo& info);
  bool stopping() const { return stopping_.load(); }

  // Connections Stop may cut. Adding one fails once the work is stopping.
  bool AddConnection(ServerConnection* connection) EXCLUDES(connections_lock_);
  void RemoveConnection(ServerConnection* connection) EXCLUDES(connections_lock_);
  void CutConnections() EXCLUDES(connections_lock_);

  const int32_t taskid_;
  const std::shared_ptr<std::atomic<int>> running_;
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopping_{false};
  const int64_t userid_;
  const std::string token_;
  const std::string server_address_;
  const std::string userdata_;
  const int32_t user_value_;
  bool complete_upload_ = false;
  std::atomic<int32_t> err_code_{UploadFileResult_Waiting};
  mutable platform::Mutex error_lock_;  // also taken to set err_code_
  std::string err_description_ GUARDED_BY(error_lock_);
  std::vector<std::unique_ptr<UploadFile>> files_;
  common::LocalFile local_file_;
  const UploadEvents events_;
  UploadFileInfo info_;

  platform::Mutex connections_lock_;
  std::vector<ServerConnection*> connections_ GUARDED_BY(connections_lock_);

  platform::Mutex ended_lock_;
  platform::CondVar ended_cv_;
  bool ended_ GUARDED_BY(ended_lock_) = false;  // the thread's work is over
};

class UploadTask {
 public:
  // The task's work (see FileUploader).
  UploadTask(std::shared_ptr<std::atomic<int>> running, int64_t userid, std::string token,
             std::string server_address, std::string userdata, int32_t user_value,
             const std::vector<UploadFileParam>& params, UploadEvents events);
  // Stops the task and waits for its thread; on the thread itself (from
  // inside an event), the reaper takes the thread, which ends on its own.
  ~UploadTask();
  UploadTask(const UploadTask&) = delete;
  UploadTask& operator=(const UploadTask&) = delete;

  // Starts the thread; false when the task has an error.
  bool StartUpload();
  // Asks the thread to stop and cuts its connection, without waiting.
  void Stop();
  // Marks every file (empty name) or the first file of that path canceled.
  // A waiting file is never sent; the file being sent goes on to its end,
  // and its result replaces the mark. False when no file matched.
  bool CancelUpload(const std::string& filename);

  int32_t m_taskid() const { return work_->m_taskid(); }
  int32_t m_err_code() const { return work_->m_err_code(); }
  std::string m_err_description() const { return work_->m_err_description(); }
  bool finished() const { return work_->finished(); }
  // The thread has made its last event call.
  bool ended();
  bool has_error() const { return work_->has_error(); }

 private:
  const std::shared_ptr<FileUploader> work_;  // shared with the thread's body
  platform::OwnedThread thread_;
};

}  // namespace wirra
