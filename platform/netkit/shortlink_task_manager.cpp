// Short-link tasks.
#include "platform/netkit/shortlink_task_manager.h"

#include <vector>

#include "platform/netkit/kit_log.h"

namespace netkit {

ShortLinkTaskManager::ShortLinkTaskManager(NetCallback& callback, std::shared_ptr<NetSource> source,
                                           MessageQueue& queue, const Timings& timings,
                                           std::function<void()> thread_init)
    : callback_(callback),
      source_(std::move(source)),
      queue_(queue),
      timings_(timings),
      thread_init_(std::move(thread_init)) {}

ShortLinkTaskManager::~ShortLinkTaskManager() { Stop(); }

void ShortLinkTaskManager::StartTask(const Task& task) {
  KitLog(kKitLogError) << "short link not available, taskid:" << task.taskid;
  callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeBadTask);
}

void ShortLinkTaskManager::Stop() {}

void ShortLinkTaskManager::EndAll(int error_type, int error_code) {
  std::vector<uint32_t> ids;
  for (const auto& [id, task] : tasks_) ids.push_back(id);
  for (uint32_t id : ids) End(id, error_type, error_code);
}

void ShortLinkTaskManager::End(uint32_t taskid, int error_type, int error_code) {
  auto it = tasks_.find(taskid);
  if (it == tasks_.end()) return;
  const Task task = it->second;
  tasks_.erase(it);
  callback_.OnTaskEnd(task.taskid, task.user_context, error_type, error_code);
}

}  // namespace netkit
