// Short-link tasks over the HTTP layer.
#include "platform/netkit/shortlink_task_manager.h"

#include <vector>

#include "platform/http/http.h"
#include "platform/netkit/kit_log.h"

namespace netkit {

ShortLinkTaskManager::ShortLinkTaskManager(NetCallback& callback, std::shared_ptr<NetSource> source,
                                           MessageQueue& queue, const Timings& timings,
                                           std::weak_ptr<void> owner)
    : callback_(callback),
      source_(std::move(source)),
      queue_(queue),
      timings_(timings),
      owner_(std::move(owner)) {}

// Stop joins every transfer thread, so none is still running once the members are destroyed.
ShortLinkTaskManager::~ShortLinkTaskManager() { Stop(); }

std::string ShortLinkTaskManager::UrlOf(const Task& task) const {
  const auto [default_host, port] = source_->ShortLink();
  const std::string host =
      task.shortlink_host_list.empty() ? default_host : task.shortlink_host_list.front();
  std::string url = "http://" + host + ":" + std::to_string(port != 0 ? port : 80);
  if (task.cgi.empty() || task.cgi.front() != '/') url.push_back('/');
  return url + task.cgi;
}

// Checks run in this order, so Req2Buf is called even for a task whose id then turns out to be a
// duplicate.
void ShortLinkTaskManager::StartTask(const Task& task) {
  if (task.cgi.empty()) {
    KitLog(kKitLogError) << "short link task refused, no cgi taskid:" << task.taskid;
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeBadTask);
    return;
  }
  std::string body;
  if (!callback_.Req2Buf(task.taskid, task.user_context, body, kChannelShort)) {
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrCodec, kCodeRequestRefused);
    return;
  }
  const uint32_t id = task.taskid;
  // An id that is still open, or whose thread is still finishing, is refused and the running
  // transfer is left alone.
  if (tasks_.count(id) != 0 || finishing_.count(id) != 0) {
    callback_.OnTaskEnd(id, task.user_context, kErrLocal, kCodeBadTask);
    return;
  }
  Transfer& transfer = tasks_[id];
  transfer.task = task;
  // The flag is on the heap so its address stays fixed while the Transfer moves between maps; the
  // thread keeps only this raw pointer.
  transfer.stop = std::make_unique<std::atomic<uint8_t>>(0);
  // The time-out runs on the queue thread and ends the task through End, which aborts the
  // transfer.
  transfer.timer = queue_.PostAfter(timings_.task_timeout_ms, [this, id] {
    KitLog(kKitLogWarn) << "short link task timeout taskid:" << id;
    End(id, kErrLocal, kCodeTaskTimeout);
  });
  const std::string url = UrlOf(task);
  KitLog(kKitLogInfo) << "short link task start taskid:" << id << " cgi:" << task.cgi
                      << " len:" << body.size();
  const std::atomic<uint8_t>* stop = transfer.stop.get();
  // A transfer whose thread cannot be made ends by its time-out.
  transfer.thread.Start("netkit-shortlink", [this, id, url, body = std::move(body), stop,
                                            hold = owner_.lock()](std::stop_token) {
    platform::http::Options options;
    options.stop = stop;
    Result result;
    const platform::http::Outcome outcome =
        platform::http::FetchText(url, body, options, result.body);
    result.curl_code = outcome.curl_code;
    result.status = outcome.status;
    result.ok = outcome.ok();
    result.too_large = outcome.too_large;
    // The result goes back to the queue thread, where OnDone joins this thread.
    queue_.Post([this, id, result = std::move(result)] { OnDone(id, result); });
  });
}

// For an unknown id this returns an empty Transfer: null stop, no joinable thread, timer 0.
// Cancelling the timer keeps a later time-out from ending the task a second time.
ShortLinkTaskManager::Transfer ShortLinkTaskManager::Take(uint32_t taskid) {
  Transfer transfer;
  auto it = tasks_.find(taskid);
  if (it == tasks_.end()) return transfer;
  transfer = std::move(it->second);
  tasks_.erase(it);
  if (transfer.timer != 0) queue_.Cancel(transfer.timer);
  return transfer;
}

// A task found in finishing_ already had its OnTaskEnd, so it is only joined and dropped here,
// keeping its end to exactly once.
void ShortLinkTaskManager::OnDone(uint32_t taskid, const Result& result) {
  auto finishing = finishing_.find(taskid);
  if (finishing != finishing_.end()) {  // its task ended already
    finishing->second.thread.Join();
    finishing_.erase(finishing);
    return;
  }
  Transfer transfer = Take(taskid);
  if (!transfer.thread.Joinable()) return;
  transfer.thread.Join();  // it has posted this: its last act
  const Task& task = transfer.task;
  KitLog(kKitLogInfo) << "short link task end taskid:" << taskid << " curl:" << result.curl_code
                      << " status:" << result.status << " len:" << result.body.size();
  // A body over the bound comes first, then a libcurl failure, then a non-2xx status, and only
  // then Buf2Resp.
  if (result.too_large) {
    callback_.OnTaskEnd(taskid, task.user_context, kErrHttp, kCodeBodyTooLarge);
  } else if (result.curl_code != 0) {
    callback_.OnTaskEnd(taskid, task.user_context, kErrSocket, result.curl_code);
  } else if (!result.ok) {
    callback_.OnTaskEnd(taskid, task.user_context, kErrHttp, static_cast<int>(result.status));
  } else if (callback_.Buf2Resp(taskid, task.user_context, result.body, kChannelShort) != 0) {
    callback_.OnTaskEnd(taskid, task.user_context, kErrCodec, kCodeResponseRefused);
  } else {
    callback_.OnTaskEnd(taskid, task.user_context, kErrNone, 0);
  }
}

void ShortLinkTaskManager::End(uint32_t taskid, int error_type, int error_code) {
  Transfer transfer = Take(taskid);
  // A null stop flag means the task is not open, so nothing is ended.
  if (!transfer.stop) return;
  transfer.stop->store(1);
  // The task is copied here because the transfer is moved into finishing_ on the next line.
  const Task task = transfer.task;
  if (transfer.thread.Joinable()) finishing_[taskid] = std::move(transfer);
  callback_.OnTaskEnd(task.taskid, task.user_context, error_type, error_code);
}

// All flags are set before any join, so the transfers abort together instead of one after another.
// tasks_ is kept so EndAll can still end those tasks afterwards.
void ShortLinkTaskManager::Stop() {
  for (auto& [id, transfer] : tasks_) transfer.stop->store(1);
  for (auto& [id, transfer] : finishing_) transfer.stop->store(1);
  for (auto& [id, transfer] : tasks_) transfer.thread.Join();
  for (auto& [id, transfer] : finishing_) transfer.thread.Join();
  finishing_.clear();
}

void ShortLinkTaskManager::EndAll(int error_type, int error_code) {
  // The ids are collected first because End erases entries from tasks_.
  std::vector<uint32_t> ids;
  for (const auto& [id, transfer] : tasks_) ids.push_back(id);
  for (uint32_t id : ids) End(id, error_type, error_code);
}

}  // namespace netkit
