// UploadThenSend.
#include "net_layer/talvo/requests/upload_then_send.h"

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

void OnUploadDone(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                  NConnUploadFileInfo* first, void* user, const char* name) {
  // Takes back the UploadFinish allocated by UploadThenSend, so it is deleted when this handler
  // returns, even when the function is empty.
  std::unique_ptr<UploadFinish> finish(static_cast<UploadFinish*>(user));
  UploadOutcome outcome;
  outcome.context = context;
  outcome.userid = userid;
  outcome.name = name != nullptr ? name : "";
  outcome.task_id = task_id;
  outcome.ok = ok != 0;
  // Records are walked as a contiguous run: a record with has_next set is followed by the next one
  // in memory. Copies are taken in upload order up to the first record without it.
  for (NConnUploadFileInfo* p = first; p != nullptr; p = p->has_next ? p + 1 : nullptr)
    outcome.files.push_back(*p);
  // The session is looked up by user at finish time, since it may have ended while the upload ran.
  outcome.conn = FindSessionOfUser(userid);
  LogMessage("upload finished: %s taskid=%d ok=%d files=%zu session=%s", name != nullptr ? name : "",
             task_id, ok, outcome.files.size(), outcome.conn ? "yes" : "no");
  if (*finish) (*finish)(outcome);
}

}  // namespace

void UploadOutcome::Post(int32_t event, int32_t result, int64_t target, const char* msg,
                         const void* data, int32_t count, int32_t length) const {
  // Uses the live session's PostEvent when there is one; otherwise posts by context and userid.
  if (conn) conn->PostEvent(event, result, target, msg, data, count, length);
  else ConnPostEvent(context, userid, event, result, target, msg, data, count, length);
}

int32_t UploadThenSend(NConnHandle handle, const std::vector<NConnUploadFileInfo>& files,
                       const char* name, UploadFinish finish, bool progress) {
  if (files.empty()) return 0;
  std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
  if (!conn) return 0;
  std::string server;
  {
    ManagerRef manager = AcquireManager();
    if (!manager) return 0;
    server = manager->FindUrlString("app_servers", "file_server");
  }
  auto* user = new UploadFinish(std::move(finish));
  int32_t task_id = GetFileTaskManager()->AddUploadResTask(
      conn->GetHostContext(), server.c_str(), files.data(), int(files.size()), name, user,
      &OnUploadDone, nullptr, nullptr, progress ? &FileTask_OnUploadProgress : nullptr);
  // A task that did not start never calls back, so the handler is freed here.
  if (task_id == 0) delete user;
  return task_id;
}

}  // namespace talvo
