// ShortLinkTaskManager: the short-link (HTTP) tasks of a core. Each task is
// one HTTP request, a POST of its body (a GET when it has none) to
// "http://<host>:<short-link port><cgi>" (host: the task's, else the default
// short-link host), made through the HTTP layer on a thread of its own; its
// answer and its end are delivered on the core's message-queue thread.
// A reply other than 2xx ends the task with (kErrHttp, status), a failed
// transfer with (kErrSocket, libcurl's code), one without an end within
// task_timeout with (kErrLocal, kCodeTaskTimeout).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/netkit/message_queue.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"
#include "platform/thread/owned_thread.h"

namespace netkit {

class ShortLinkTaskManager {
 public:
  // Each transfer's thread holds owner (what it uses; may be empty) while
  // it runs.
  ShortLinkTaskManager(NetCallback& callback, std::shared_ptr<NetSource> source,
                       MessageQueue& queue, const Timings& timings,
                       std::weak_ptr<void> owner = {});
  ~ShortLinkTaskManager();
  ShortLinkTaskManager(const ShortLinkTaskManager&) = delete;
  ShortLinkTaskManager& operator=(const ShortLinkTaskManager&) = delete;

  // Everything here runs on the message-queue thread, the callbacks too
  // (after Stop: on the stopping thread); only the transfers run on threads
  // of their own.
  void StartTask(const Task& task);
  // Aborts the running transfers and joins their threads.
  void Stop();
  // Ends every open task with the error (after Stop).
  void EndAll(int error_type, int error_code);

 private:
  struct Transfer {
    Task task;
    std::unique_ptr<std::atomic<uint8_t>> stop;
    platform::OwnedThread thread;
    uint64_t timer = 0;
  };
  struct Result {
    int curl_code = 0;
    long status = 0;
    bool ok = false;
    bool too_large = false;
    std::string body;
  };

  std::string UrlOf(const Task& task) const;
  void OnDone(uint32_t taskid, const Result& result);
  // Unlists the task; its thread goes to finishing_ while it still runs.
  Transfer Take(uint32_t taskid);
  void End(uint32_t taskid, int error_type, int error_code);

  NetCallback& callback_;
  std::shared_ptr<NetSource> source_;
  MessageQueue& queue_;
  const Timings& timings_;
  const std::weak_ptr<void> owner_;
  std::map<uint32_t, Transfer> tasks_;
  // Transfers whose task has ended while their thread still runs.
  std::map<uint32_t, Transfer> finishing_;
};

}  // namespace netkit
