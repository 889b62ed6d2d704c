// Tasks of the long link.
#include "platform/netkit/longlink_task_manager.h"

#include <vector>

#include "platform/netkit/kit_log.h"

namespace netkit {

void LongLinkTaskManager::StartTask(const Task& task) {
  if (task.cmdid == 0) {
    KitLog(kKitLogError) << "task refused, no cmdid taskid:" << task.taskid;
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeBadTask);
    return;
  }
  if (task.network_status_sensitive && link_.status() != kLinkConnected) {
    KitLog(kKitLogWarn) << "task failed, long link not connected taskid:" << task.taskid;
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeLinkUnavailable);
    return;
  }
  Entry entry;
  entry.task = task;
  if (!callback_.Req2Buf(task.taskid, task.user_context, entry.body, kChannelLong)) {
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrCodec, kCodeRequestRefused);
    return;
  }
  const uint32_t id = task.taskid;
  entry.timer = queue_.PostAfter(timings_.task_timeout_ms, [this, id] {
    KitLog(kKitLogWarn) << "task timeout taskid:" << id;
    End(id, kErrLocal, kCodeTaskTimeout);
  });
  if (!tasks_.emplace(id, std::move(entry)).second) {
    KitLog(kKitLogError) << "task refused, id in use taskid:" << id;
    callback_.OnTaskEnd(id, task.user_context, kErrLocal, kCodeBadTask);
    return;
  }
  waiting_.push_back(id);
  link_.EnsureConnected();
  TrySend();
}

void LongLinkTaskManager::TrySend() {
  while (!waiting_.empty()) {
    auto it = tasks_.find(waiting_.front());
    if (it == tasks_.end() || it->second.queued) {  // ended meanwhile
      waiting_.pop_front();
      continue;
    }
    if (!link_.Send(it->second.body, std::string(), it->second.task, false)) return;
    it->second.queued = true;
    waiting_.pop_front();
  }
}

void LongLinkTaskManager::OnSent(uint32_t taskid, bool send_only) {
  if (send_only) End(taskid, kErrNone, 0);
}

void LongLinkTaskManager::OnResponse(int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                                     const std::string& body, const std::string& extension,
                                     const PacketOrigin& origin) {
  if (error_type != kErrNone) {
    // A failed connect fails every task that waited for it; a connection
    // that ends fails the tasks it carried, and the others wait for the next.
    const bool connect_failed = error_type == kErrNoAddress || error_code == kCodeConnectFailed;
    std::vector<uint32_t> ids;
    for (const auto& [id, entry] : tasks_)
      if (connect_failed || entry.queued) ids.push_back(id);
    for (uint32_t id : ids) End(id, error_type, error_code);
    return;
  }
  if (packer_.is_push(cmdid, seq, body, extension)) {
    callback_.OnPush(cmdid, body, origin);
    return;
  }
  auto it = tasks_.find(seq);
  if (it == tasks_.end() || !it->second.queued) {
    KitLog(kKitLogWarn) << "answer without a task dropped, cmdid:" << cmdid << " seq:" << seq
                        << " len:" << body.size();
    return;
  }
  void* context = it->second.task.user_context;
  const int result = callback_.Buf2Resp(seq, context, body, kChannelLong);
  if (result == 0)
    End(seq, kErrNone, 0);
  else
    End(seq, kErrCodec, kCodeResponseRefused);
}

void LongLinkTaskManager::EndAll(int error_type, int error_code) {
  std::vector<uint32_t> ids;
  for (const auto& [id, entry] : tasks_) ids.push_back(id);
  for (uint32_t id : ids) End(id, error_type, error_code);
}

void LongLinkTaskManager::End(uint32_t taskid, int error_type, int error_code) {
  auto it = tasks_.find(taskid);
  if (it == tasks_.end()) return;
  const Task task = it->second.task;
  if (it->second.timer != 0) queue_.Cancel(it->second.timer);
  tasks_.erase(it);
  callback_.OnTaskEnd(task.taskid, task.user_context, error_type, error_code);
}

}  // namespace netkit
