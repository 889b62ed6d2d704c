// The installer download over novaq's file-task manager.
#include "novaq/setup_download.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "net_layer/talvo/files/file_task.h"
#include "novaq/novaq_log.h"
#include "novaq/transfer.h"
#include "novaq/update_util.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/sync/mutex.h"

namespace novaq {

namespace {

std::atomic<UpdateEventCallback> g_setup_callback{nullptr};
// Expected size and byte count of the last event 4 of any installer download.
std::atomic<int32_t> g_last_total{0};
std::atomic<int32_t> g_last_done{0};

// Task ids of the installer downloads, true once their finish has been sent.
// Never destroyed: a task may still finish while the process ends.
struct SetupTasks {
  platform::Mutex lock;
  platform::CondVar sent;  // a finish was sent
  std::map<int32_t, bool> ids GUARDED_BY(lock);
};

SetupTasks& Tasks() {
  static SetupTasks* tasks = new SetupTasks;
  return *tasks;
}

bool AllSent(SetupTasks& tasks, const std::vector<int32_t>& waited) REQUIRES(tasks.lock) {
  for (int32_t id : waited) {
    if (!tasks.ids[id]) return false;
  }
  return true;
}

// Set while an installer callback runs on this thread.
thread_local bool t_in_setup_callback = false;

// Calls the host's installer callback, when one is stored.
void Post(int32_t event, int32_t a, int32_t b, const char* text) {
  CallHostCallback(g_setup_callback, t_in_setup_callback, event, a, b, text);
}

// What a task's callbacks need; freed by its finish callback.
struct SetupTask {
  uint32_t expected = 0;                // given by the caller, 0 when unknown
  std::atomic<uint32_t> found_total{0};  // as the task reported it
  std::atomic<bool> overrun{false};      // more bytes came than the whole size
};

void OnSetupFileDownloadProgress(int32_t, int64_t, int32_t task_id, uint32_t total, uint32_t done, const char* url,
                                 void* user, const char*) {
  auto* task = static_cast<SetupTask*>(user);
  task->found_total = total;
  // One transfer never carries more than the whole file: a server that sends
  // on is cut off instead of filling the disk.
  if (done > total) {
    if (!task->overrun.exchange(true)) {
      LogMessage("OnSetupFileDownloadProgress: more than %u bytes from url=%s, stopped", total, url);
      GetUpdateTaskManager()->DestroyTask(task_id);
    }
    return;
  }
  g_last_total = static_cast<int32_t>(total);
  g_last_done = static_cast<int32_t>(done);
  Post(UPDATE_EVENT_PROGRESS, static_cast<int32_t>(total), static_cast<int32_t>(done), url);
}

// Done means: transferred, the working file renamed onto the save path, and
// the file as long as expected. A file of the wrong length is removed so that
// it is never started.
bool SetupFileComplete(const SetupTask& task, const char* save_path) {
  const std::string path = save_path;
  if (platform::PathExists(talvo::MakeDownloadingFileName(path))) {
    LogMessage("FileTask_OnFinishDownloadSetupFile: not put in place: %s", save_path);
    return false;
  }
  const auto size = platform::FileSize(path);
  if (!size) {
    LogMessage("FileTask_OnFinishDownloadSetupFile: missing: %s", save_path);
    return false;
  }
  const uint32_t expected = task.expected != 0 ? task.expected : task.found_total.load();
  if (expected != 0 && *size != expected) {
    LogMessage("FileTask_OnFinishDownloadSetupFile: size %llu, expected %u, removed %s",
               static_cast<unsigned long long>(*size), expected, save_path);
    platform::RemoveFile(path);
    return false;
  }
  return true;
}

void FileTask_OnFinishDownloadSetupFile(int32_t, int64_t, int32_t task_id, uint8_t ok, const char* url,
                                        const char* save_path, void* user, const char* name) {
  auto* task = static_cast<SetupTask*>(user);
  const bool success = ok != 0 && !task->overrun && SetupFileComplete(*task, save_path);
  // What an overrunning server sent is no base for a resume.
  if (task->overrun) platform::http::RemovePartialDownload(save_path);
  delete task;
  LogMessage("FileTask_OnFinishDownloadSetupFile:  taskid=%d success_download=%s", task_id,
             success ? "true" : "false");
  const int32_t a = g_last_total.load();
  const int32_t b = g_last_done.load();
  if (success) {
    Post(UPDATE_EVENT_FILE_DONE, a, b, name);
    Post(UPDATE_EVENT_READY, a, b, name);
  } else {
    Post(UPDATE_EVENT_FAILED, a, b, url);
  }
  SetupTasks& tasks = Tasks();
  platform::MutexLock hold(tasks.lock);
  tasks.ids[task_id] = true;
  tasks.sent.NotifyAll();
}

}  // namespace

int32_t StartSetupDownload(const char* src_url, const char* save_to, int64_t filesize, UpdateEventCallback callback) {
  EnsureLibraryLog();
  LogMessage("UpdateDownloadSetupFile   src_url=%s    save_to=%s filesize=%lld", src_url != nullptr ? src_url : "",
             save_to != nullptr ? save_to : "", static_cast<long long>(filesize));
  if (src_url == nullptr || *src_url == '\0') return 0;
  g_setup_callback = callback;

  std::string save_path;
  if (save_to != nullptr && *save_to != '\0') {
    save_path = std::string(save_to).substr(0, 1023);
  } else {
    const std::string name = FileNameOfPath(src_url).substr(0, 299);
    // The URL's last part names a file in the update folder, nothing else.
    if (name.empty() || name == "." || name == "..") {
      LogMessage("UpdateDownloadSetupFile  no file name in url=%s", src_url);
      return 0;
    }
    save_path = (GetUpdateDir() + name).substr(0, 1023);
  }

  auto* task = new SetupTask;
  task->expected = static_cast<uint32_t>(static_cast<uint64_t>(filesize));
  // Held while the task starts, so its finish is recorded after its entry.
  SetupTasks& tasks = Tasks();
  platform::MutexLock hold(tasks.lock);
  const int32_t id = GetUpdateTaskManager()->AddDownloadFileTask(
      0, src_url, save_path.c_str(), task, save_path.c_str(), task->expected, &FileTask_OnFinishDownloadSetupFile,
      &OnSetupFileDownloadProgress);
  if (id == 0) {
    delete task;
    return 0;
  }
  tasks.ids.emplace(id, false);
  return id;
}

bool StopSetupDownload(int32_t taskid) {
  LogMessage("UpdateStopDownload  taskid =%d", taskid);
  std::vector<int32_t> waited;  // not finished yet
  std::vector<int32_t> ended;   // every task asked for, finished or not
  SetupTasks& tasks = Tasks();
  {
    platform::MutexLock hold(tasks.lock);
    for (const auto& [id, sent] : tasks.ids) {
      if (taskid != 0 && id != taskid) continue;
      ended.push_back(id);
      if (!sent) waited.push_back(id);
    }
  }
  for (int32_t id : waited) LogMessage("DestroyTask: taskid=%d ", id);
  const bool destroyed = GetUpdateTaskManager()->DestroyTask(taskid);
  // From inside an installer callback the task cannot be waited for: it
  // finishes only after that callback returns.
  if (t_in_setup_callback) return destroyed;
  for (int32_t id : waited) LogMessage("CFileTaskBase  destory taskid=%d  PThreadJoin()", id);
  bool sent = false;
  {
    platform::MutexLock hold(tasks.lock);
    // A stopped transfer ends within about a second; the bound only guards
    // against a host callback that never returns.
    const auto deadline = platform::CondVar::Clock::now() + std::chrono::seconds(30);
    sent = AllSent(tasks, waited);
    while (!sent && tasks.sent.WaitUntil(tasks.lock, deadline)) sent = AllSent(tasks, waited);
    if (!sent) sent = AllSent(tasks, waited);
  }
  if (!sent) {
    LogMessage("UpdateStopDownload  taskid =%d still running", taskid);
  } else {
    // Past their finish the threads run no host code: they end at once, and
    // with them what the transfer libraries keep for each thread.
    for (int32_t id : ended) GetUpdateTaskManager()->DestroyTaskAndWait(id);
  }
  platform::MutexLock hold(tasks.lock);
  for (int32_t id : waited) {
    if (tasks.ids[id]) LogMessage("CFileTaskBase  destoried  taskid=%d ", id);
  }
  for (auto it = tasks.ids.begin(); it != tasks.ids.end();) {
    it = it->second ? tasks.ids.erase(it) : std::next(it);
  }
  return destroyed;
}

}  // namespace novaq
