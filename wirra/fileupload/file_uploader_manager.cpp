// The upload manager's task list and the request check.
#include "wirra/fileupload/file_uploader_manager.h"

#include "wirra/utils/wirra_log.h"

namespace wirra {

// Passing false removes running tasks as well as finished ones, so the list is empty before the
// manager's members go.
FileUploaderManager::~FileUploaderManager() { RemoveTasks(false); }

void FileUploaderManager::Init(int64_t userid, const std::string& token,
                               const std::string& server_address, const UploadEvents& events) {
  WLOG(TRACE) << "FileUploaderManager::Init userid=" << userid << " token=" << MaskSecret(token)
              << " server_addr=" << server_address;
  // All four values are set under one lock, and CreateTask copies them under the same lock, so a
  // task never gets a mix of two logins.
  platform::MutexLock hold(lock_);
  userid_ = userid;
  token_ = token;
  server_address_ = server_address;
  events_ = events;
}

int64_t FileUploaderManager::userid() const {
  platform::MutexLock hold(lock_);
  return userid_;
}

int32_t FileUploaderManager::CreateTask(const std::vector<UploadFileParam>& params,
                                        const std::string& userdata, int32_t user_value,
                                        int64_t userid) {
  // Each new task first prunes the finished ones, which keeps the list from growing with every
  // upload.
  RemoveTasks(true);
  std::unique_ptr<UploadTask> task;
  {
    platform::MutexLock hold(lock_);
    // The task gets the shared running_ counter, so a thread that outlives its listing still
    // counts in AllEnded. A userid of 0 falls back to the one Init stored: CreateTask(p, d, v)
    // after Init(42, ...) uploads for user 42.
    task = std::make_unique<UploadTask>(running_, userid != 0 ? userid : userid_, token_,
                                          server_address_, userdata, user_value, params, events_);
  }
  // The id is read before the error check so the failure line can name it. A task with an error is
  // never listed and is destroyed on return.
  const int32_t id = task->m_taskid();
  if (task->has_error()) {
    WLOG(ERROR) << "FileUploaderManager::CreateTask fail taskid= " << id
                << " errmsg=" << task->m_err_description();
    return 0;
  }
  // Listed and started in one step, so that no removal can come between.
  platform::MutexLock hold(lock_);
  // A task that fails to start is not listed. Because hold was made after task, the lock is
  // released before the task is destroyed on return.
  if (!task->StartUpload()) return 0;
  tasks_.push_back(std::move(task));
  return id;
}

bool FileUploaderManager::StopTask(int32_t taskid, const std::string& filename) {
  // Pruning first means a finished task's id is no longer found and gets the no-task line. A task
  // that finishes after pruning is caught by the finished() test.
  RemoveTasks(true);
  platform::MutexLock hold(lock_);
  for (const auto& task : tasks_) {
    // Only the first listed task with a matching id is asked.
    if (task->m_taskid() == taskid) return !task->finished() && task->CancelUpload(filename);
  }
  WLOG(ERROR) << "FileUploaderManager::StopTask no task, taskid=" << taskid;
  return false;
}

int FileUploaderManager::RemoveTasks(bool only_finished) {
  std::vector<std::unique_ptr<UploadTask>> removed;
  int count = 0;
  {
    platform::MutexLock hold(lock_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      // With only_finished, running tasks are skipped and keep their order.
      if (only_finished && !(*it)->finished()) {
        ++it;
        continue;
      }
      ++count;
      removed.push_back(std::move(*it));
      // erase returns the element after the removed one, so the loop neither skips nor repeats
      // one.
      it = tasks_.erase(it);
    }
  }
  removed.clear();  // stops and joins, outside the lock: events may call the manager;
                   // a task of this thread is stopped, its thread ends on its own
  return count;
}

void FileUploaderManager::StopTasks() {
  platform::MutexLock hold(lock_);
  // Stop is only requested here. Tasks stay listed until RemoveTasks takes them out.
  for (const auto& task : tasks_) task->Stop();
}

// Reads the shared counter without the lock, so threads of tasks already removed from the list are
// counted too.
bool FileUploaderManager::AllEnded() const { return running_->load() == 0; }

// Both bounds are inclusive: 40 and 69 are user types, 39 and 70 are not.
bool IsUserManageableFileType(int32_t restype) { return restype >= 40 && restype <= 69; }

bool CheckParamValidity(const UploadFileParam& param, int64_t userid) {
  const auto fail = [&param](const std::string& why) {
    WLOG_NAMED(kLogError, "CheckParamValidity")
        << "CheckParamValidity Fail:  " << why << param.filename
        << " file_res_type=" << param.restype << " belong_type=" << param.belongtype
        << " belong_to=" << param.belongto;
    return false;
  };
  // Example: restype 45 with belongtype 1 and belongto 7 passes for user 7 and fails for user 8.
  // Restype 10 passes only with FILE_BELONG_NONE.
  if (IsUserManageableFileType(param.restype)) {
    if (param.belongtype == FILE_BELONG_NONE) {
      return fail("IsUserManageableFileType and  belong_type== FILE_BELONG_NONE  filename=");
    }
    // Only belongtype 1 is tied to the user. Any other owner kind that is not none is accepted
    // with any belongto.
    if (param.belongtype == 1 && param.belongto != userid) {
      return fail("must_belong_to=" + std::to_string(userid) + " filename=");
    }
    return true;
  }
  if (param.belongtype != FILE_BELONG_NONE) {
    return fail("!IsUserManageableFileType and  belong_type != FILE_BELONG_NONE  filename=");
  }
  return true;
}

int32_t FUCreateTask(FileUploaderManager& manager, const std::vector<UploadFileParam>& params,
                     const std::string& userdata, int32_t user_value) {
  // The user is read once, so every file is checked against the same id that the task is then
  // created with, even if Init runs meanwhile.
  const int64_t userid = manager.userid();
  // The first failing file stops the loop, so no task is made for a partly valid list.
  for (size_t i = 0; i < params.size(); ++i) {
    if (!CheckParamValidity(params[i], userid)) {
      WLOG(ERROR) << "FUCreateTask MultiFiles  Fail because CheckParamValidity fail, file index="
                  << i << " filename = " << params[i].filename << " userid = " << userid;
      return 0;
    }
  }
  return manager.CreateTask(params, userdata, user_value, userid);
}

int32_t FUCreateTask(const std::vector<UploadFileParam>& params, const std::string& userdata,
                     int32_t user_value) {
  return FUCreateTask(FileUploaderManager::Instance(), params, userdata, user_value);
}

}  // namespace wirra
