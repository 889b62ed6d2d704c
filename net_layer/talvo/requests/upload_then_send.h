// Operations that upload files first and send their command from the
// upload's finish handler: the handler gets the outcome, the uploaded
// records in upload order and the session of the user (null when it is
// gone), and runs on the upload task's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

class CUdpSvrConn;

struct UploadOutcome {
  int32_t context = 0;  // the host context of the task
  int64_t userid = 0;
  std::string name;     // the task text
  int32_t task_id = 0;
  bool ok = false;
  std::vector<NConnUploadFileInfo> files;  // as uploaded, resource ids filled
  std::shared_ptr<CUdpSvrConn> conn;       // null when the user's session is gone

  // Posts an event to the host for the task's user (also when the session
  // is gone).
  void Post(int32_t event, int32_t result, int64_t target, const char* msg,
            const void* data = nullptr, int32_t count = 0, int32_t length = 0) const;
};

using UploadFinish = std::function<void(const UploadOutcome&)>;

// Starts one upload task to the file server for the records; finish runs
// once when it ends. The task id, or 0 when no session has that handle,
// there are no records, or the task did not start (finish never runs).
// With progress, the host gets event 4000 as the files go up.
int32_t UploadThenSend(NConnHandle conn, const std::vector<NConnUploadFileInfo>& files,
                       const char* name, UploadFinish finish, bool progress = false);

}  // namespace talvo
