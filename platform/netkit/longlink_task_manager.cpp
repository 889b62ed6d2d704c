// Tasks of the long link.
#include "platform/netkit/longlink_task_manager.h"

#include <vector>

#include "platform/netkit/kit_log.h"

namespace netkit {

void LongLinkTaskManager::StartTask(const Task& task, const Refusal& refuse) {
  // Refusals go through the caller's Refusal when one is given; NetCore passes one that reports on
  // the queue's thread. Otherwise OnTaskEnd runs here, on the calling thread.
  auto refused = [&](int error_type, int error_code) {
    if (refuse)
      refuse(task, error_type, error_code);
    else
      callback_.OnTaskEnd(task.taskid, task.user_context, error_type, error_code);
  };
  if (task.cmdid == 0) {
    KitLog(kKitLogError) << "task refused, no cmdid taskid:" << task.taskid;
    refused(kErrLocal, kCodeBadTask);
    return;
  }
  // A task marked network_status_sensitive is refused at once when the link is down, rather than
  // waiting for a connection.
  if (task.network_status_sensitive && link_.status() != kLinkConnected) {
    KitLog(kKitLogWarn) << "task failed, long link not connected taskid:" << task.taskid;
    refused(kErrLocal, kCodeLinkUnavailable);
    return;
  }
  Entry entry;
  entry.task = task;
  // The body is encoded before the lock is taken, because no callback runs under it. A refused
  // encoding ends the task without listing it.
  if (!callback_.Req2Buf(task.taskid, task.user_context, entry.body, kChannelLong)) {
    refused(kErrCodec, kCodeRequestRefused);
    return;
  }
  const uint32_t id = task.taskid;
  bool listed = false;
  {
    platform::MutexLock guard(lock_);
    // The id check and the insert share one lock, so two starts with the same taskid cannot both
    // be listed. The time-out's End finds nothing if the task has already ended.
    if (tasks_.count(id) == 0) {
      entry.timer = queue_.PostAfter(timings_.task_timeout_ms, [this, id] {
        KitLog(kKitLogWarn) << "task timeout taskid:" << id;
        End(id, kErrLocal, kCodeTaskTimeout);
      });
      tasks_.emplace(id, std::move(entry));
      waiting_.push_back(id);
      listed = true;
    }
  }
  if (!listed) {
    KitLog(kKitLogError) << "task refused, id in use taskid:" << id;
    refused(kErrLocal, kCodeBadTask);
    return;
  }
  // If the link is not up yet, Send fails and the task stays in waiting_ until OnConnected calls
  // TrySend again.
  link_.EnsureConnected();
  TrySend();
}

void LongLinkTaskManager::TrySend() {
  platform::MutexLock guard(lock_);
  // A failed Send returns with the task still at the front, so later tasks never overtake it.
  while (!waiting_.empty()) {
    auto it = tasks_.find(waiting_.front());
    if (it == tasks_.end() || it->second.queued) {  // ended meanwhile
      waiting_.pop_front();
      continue;
    }
    // Under the lock: an answer coming on the link's thread meanwhile waits
    // for it, and finds the task marked.
    if (!link_.Send(it->second.body, std::string(), it->second.task, false)) return;
    it->second.queued = true;
    waiting_.pop_front();
  }
}

void LongLinkTaskManager::OnSent(uint32_t taskid, bool send_only) {
  // Send-only tasks end once their packet is out; every other task waits for its answer.
  if (send_only) End(taskid, kErrNone, 0);
}

void LongLinkTaskManager::OnResponse(int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                                     const std::string& body, const std::string& extension,
                                     const PacketOrigin& origin) {
  if (error_type != kErrNone) {
    // A failed connect fails every task that waited for it; a connection
    // that ends fails the tasks it carried, and the others wait for the next.
    const bool connect_failed = error_type == kErrNoAddress || error_code == kCodeConnectFailed;
    // The ids are collected under the lock and ended outside it, because OnTaskEnd may reenter the
    // manager.
    std::vector<uint32_t> ids;
    {
      platform::MutexLock guard(lock_);
      for (const auto& [id, entry] : tasks_)
        if (connect_failed || entry.queued) ids.push_back(id);
    }
    for (uint32_t id : ids) End(id, error_type, error_code);
    return;
  }
  // Pushes are recognised before any task lookup, so a push's seq is never matched against a task.
  if (packer_.is_push(cmdid, seq, body, extension)) {
    callback_.OnPush(cmdid, body, origin);
    return;
  }
  // Unlisted before the answer goes out, so no other end (a time-out, the
  // kit stopping) can come for it meanwhile.
  Task task;
  // With only_queued, an answer whose seq names a task not yet handed to the link is dropped, and
  // that task keeps waiting.
  if (!Unlist(seq, task, /*only_queued=*/true)) {
    KitLog(kKitLogWarn) << "answer without a task dropped, cmdid:" << cmdid << " seq:" << seq
                        << " len:" << body.size();
    return;
  }
  // Any nonzero result from Buf2Resp, for example -1, ends the task with (kErrCodec,
  // kCodeResponseRefused).
  const int result = callback_.Buf2Resp(seq, task.user_context, body, kChannelLong);
  if (result == 0)
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrNone, 0);
  else
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrCodec, kCodeResponseRefused);
}

void LongLinkTaskManager::EndAll(int error_type, int error_code) {
  std::vector<uint32_t> ids;
  {
    platform::MutexLock guard(lock_);
    // Tasks listed after this snapshot are not ended here.
    for (const auto& [id, entry] : tasks_) ids.push_back(id);
  }
  for (uint32_t id : ids) End(id, error_type, error_code);
}

bool LongLinkTaskManager::Unlist(uint32_t taskid, Task& task, bool only_queued) {
  uint64_t timer = 0;
  {
    platform::MutexLock guard(lock_);
    auto it = tasks_.find(taskid);
    // Because an unknown id returns false, a second end for the same task (a time-out after its
    // answer, say) reports nothing, and each task ends once.
    if (it == tasks_.end() || (only_queued && !it->second.queued)) return false;
    task = it->second.task;
    timer = it->second.timer;
    tasks_.erase(it);
  }
  // A timer of 0 means PostAfter refused (the queue is stopping), so there is nothing to cancel.
  if (timer != 0) queue_.Cancel(timer);
  return true;
}

void LongLinkTaskManager::End(uint32_t taskid, int error_type, int error_code) {
  Task task;
  if (!Unlist(taskid, task)) return;
  callback_.OnTaskEnd(task.taskid, task.user_context, error_type, error_code);
}

}  // namespace netkit
