// Uploads into the user's resource library. Every upload of the process
// goes through one shared upload task: a file joins the task that runs, or
// starts a new one. Each uploaded file is registered by command 60.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "common/path_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"
#include "platform/sync/mutex.h"

namespace talvo {
namespace {

constexpr CommandRow kUserResRegister = {"NConnUserResUpload", 1, 60,
                                         NConnEvent_OnUserResUploaded};

// The shared task (0: none runs). Exports check and start it one at a time;
// the task's end clears it only while it is still this task.
std::atomic<int32_t> g_task{0};
platform::Mutex g_start_lock;

// Files handed to a task whose end has not been reported yet. A file the
// task never reached (it gave up on an earlier one) is reported as failed
// when the task ends, so no file goes unanswered.
platform::Mutex g_pending_lock ACQUIRED_AFTER(g_start_lock);
std::set<uint32_t> g_pending GUARDED_BY(g_pending_lock);

void AddPending(uint32_t id) {
  platform::MutexLock hold(g_pending_lock);
  g_pending.insert(id);
}
bool TakePending(uint32_t id) {
  platform::MutexLock hold(g_pending_lock);
  return g_pending.erase(id) > 0;
}

NConnUserResInfo InfoOf(const NConnUploadFileInfo& file) {
  NConnUserResInfo info{};
  SafeStrCopy(info.resid, file.resid, sizeof info.resid);
  SafeStrCopy(info.name, file.path, sizeof info.name);
  info.filesize = file.filesize;
  info.sent = file.sent;
  info.fileid = int32_t(file.filetaskid);
  info.grouptype = file.duration;
  SafeStrCopy(info.group, file.extra, sizeof info.group);
  return info;
}

void PostFailed(int32_t context, int64_t userid, const NConnUploadFileInfo& file) {
  NConnUploadFileInfo copy = file;
  copy.has_next = 0;
  ConnPostEvent(context, userid, NConnEvent_OnUserResUploaded, 2, 0, nullptr, &copy, 1,
                sizeof copy);
}

void OnBegun(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
             NConnUploadFileInfo* file, void*, const char*) {
  LogMessage("FileTask_OnUserRes_BeginUploadFile , filename=%s  resid=%s", file->path,
             file->resid);
  NConnUserResInfo info = InfoOf(*file);
  ConnPostEvent(context, userid, NConnEvent_OnUserResUploadBegun, ok ? 1 : 2, task_id, nullptr,
                &info, 1, sizeof info);
}

void OnProgress(int32_t context, int64_t userid, int32_t task_id, uint32_t, uint32_t,
                NConnUploadFileInfo* file, void*, const char*) {
  if (file == nullptr) return;
  NConnUserResInfo info = InfoOf(*file);
  ConnPostEvent(context, userid, NConnEvent_OnUserResUploadProgress, 1, task_id, nullptr, &info,
                1, sizeof info);
}

void OnEnded(int32_t context, int64_t userid, int32_t, uint8_t ok, NConnUploadFileInfo* file,
             void*, const char*) {
  TakePending(file->filetaskid);
  if (!ok) {
    LogMessage("FileTask_OnUserRes_FinishUploadFile Fail, filename=%s  resid=%s", file->path,
               file->resid);
    PostFailed(context, userid, *file);
    return;
  }
  std::shared_ptr<CUdpSvrConn> conn = FindSessionOfUser(userid);
  if (!conn || !conn->Connected()) {
    LogMessage("FileTask_OnUserRes_FinishUploadFile Success  but conn disconnect, filename=%s  "
               "resid=%s",
               file->path, file->resid);
    return;
  }
  char name[300];
  common::GetFileNameFromPath(file->path, name, sizeof name);
  char stub[1024];
  std::snprintf(stub, sizeof stub, "%s*%s*%d*%d*%u*%d*%s", file->resid, file->path,
                file->filesize, file->sent, file->filetaskid, file->duration, file->extra);
  QueueCommandRowOn(*conn, kUserResRegister, 0, 0,
                    {file->resid, name, Dec(file->filesize), Dec(file->duration), file->extra},
                    stub);
  LogMessage("FileTask_OnUserRes_FinishUploadFile Success , filename=%s  resid=%s", file->path,
             file->resid);
}

void OnAllDone(int32_t context, int64_t userid, int32_t task_id, uint8_t,
               NConnUploadFileInfo* first, void*, const char*) {
  int32_t expected = task_id;
  g_task.compare_exchange_strong(expected, 0);
  for (NConnUploadFileInfo* p = first; p != nullptr; p = p->has_next ? p + 1 : nullptr) {
    // A cancelled file the task never reached is simply dropped.
    if (TakePending(p->filetaskid) && p->delete_flag == 0) {
      LogMessage("FileTask_OnUserRes_FinishUploadFile not reached, filename=%s", p->path);
      PostFailed(context, userid, *p);
    }
  }
}

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API bool NConnUserResUpload(NConnHandle handle, int32_t grouptype, const char* groupid,
                                  const char* filename, const char* resourceid,
                                  int32_t* file_id) {
  return platform::GuardExport(&LogText, "NConnUserResUpload", bool(false), [&]() -> bool {
    if (std::strlen(NullToEmpty(resourceid)) > 60) return false;
    NConnUploadFileInfo record;
    const std::string group = std::string(NullToEmpty(groupid)).substr(0, 199);
    AddUploadFileInfo(&record, "RS", NullToEmpty(resourceid), 0, NullToEmpty(filename), grouptype,
                      group.c_str());
    if (file_id != nullptr) *file_id = int32_t(record.filetaskid);
    platform::MutexLock hold(g_start_lock);
    AddPending(record.filetaskid);
    const int32_t current = g_task.load();
    if (current > 0 && GetFileTaskManager()->AddUploadFiles(current, &record, 1)) return true;
    std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
    std::string server;
    if (conn) {
      ManagerRef manager = AcquireManager();
      if (manager) server = manager->FindUrlString("app_servers", "file_server");
    }
    int32_t task = 0;
    if (conn) {
      LogMessage("NConnUserResUpload , filename=%s ", record.path);
      task = GetFileTaskManager()->AddUploadResTask(conn->GetHostContext(), server.c_str(), &record,
                                                    1, "", nullptr, &OnAllDone, &OnBegun, &OnEnded,
                                                    &OnProgress);
    }
    if (task <= 0) {
      TakePending(record.filetaskid);
      return false;
    }
    g_task.store(task);
    return true;
  });
}

TALVO_API bool NConnUserResCancelUpload(NConnHandle, int32_t file_id) {
  return platform::GuardExport(&LogText, "NConnUserResCancelUpload", bool(false), [&]() -> bool {
    int32_t current = 0;
    {
      // A file handed over a moment ago (its first progress may come first)
      // lies with the task its start records.
      platform::MutexLock hold(g_start_lock);
      current = g_task.load();
    }
    return current > 0 && GetFileTaskManager()->CancelUploadFile(current, uint32_t(file_id));
  });
}

}  // extern "C"
