// The task thread and what every file task shares.
#include "net_layer/talvo/files/file_task_base.h"

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "platform/crash/crash.h"

namespace talvo {

CFileTaskBase::~CFileTaskBase() = default;

void CFileTaskBase::SetCaller(int32_t context, void* user, const char* name) {
  m_context = context;
  m_user = user;
  m_name = NullToEmpty(name);
}

// Reads the manager's low-speed limits at each call, so a new SetLowSpeedLimit applies to the next
// transfer, and hands the transfer m_stop_flag so that a manual stop can end a request already
// running.
platform::http::Options CFileTaskBase::TransferOptions() const {
  platform::http::Options options;
  options.low_speed_bytes = m_manager->GetLowSpeedBytes();
  options.low_speed_seconds = m_manager->GetLowSpeedTime();
  options.stop = &m_stop_flag;
  return options;
}

void CFileTaskBase::SetTaskFinish() {
  LogMessage("CFileTaskBase  SetTaskFinish taskid=%d  ", m_task_id);
  m_running = false;
}

void CFileTaskBase::ThreadMain() {
  bool normal = platform::RunGuarded(
      "file_task", GetDebugLogFolder(),
      [this] {
        ExecuteTask();
        LogMessage("FileTaskThreadProc owner->ExecuteTask Finish taskid=%d  ", m_task_id);
        SetTaskFinish();
        // A task ended by its own work takes itself off the manager's list. A task told to stop is
        // skipped, because DestroyTask already took it off.
        if (!BeManualStop()) {
          LogMessage("FileTaskThreadProc exit, taskid=%d  ", m_task_id);
          m_manager->DestroyTask(m_task_id);
        }
      },
      "dump-file_task-%d_%d.dmp");
  // normal is false when the guarded body did not return normally; RunGuarded is given a dump file
  // pattern for that case.
  if (!normal) LogMessage("exception occur, GetExceptionCode = %d \n", 0);
}

}  // namespace talvo
