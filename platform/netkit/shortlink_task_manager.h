// ShortLinkTaskManager: the short-link (HTTP) tasks of a core. Each task is
// one HTTP POST of its body to its cgi on its host (or the default short-link
// address), made on a thread of its own; its answer and its end are
// delivered on the core's message-queue thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/netkit/message_queue.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"

namespace netkit {

class ShortLinkTaskManager {
 public:
  ShortLinkTaskManager(NetCallback& callback, std::shared_ptr<NetSource> source,
                       MessageQueue& queue, const Timings& timings,
                       std::function<void()> thread_init);
  ~ShortLinkTaskManager();
  ShortLinkTaskManager(const ShortLinkTaskManager&) = delete;
  ShortLinkTaskManager& operator=(const ShortLinkTaskManager&) = delete;

  // Message-queue thread.
  void StartTask(const Task& task);
  // Aborts the running transfers and joins their threads.
  void Stop();
  // Ends every open task with the error (after Stop).
  void EndAll(int error_type, int error_code);

 private:
  void End(uint32_t taskid, int error_type, int error_code);

  NetCallback& callback_;
  std::shared_ptr<NetSource> source_;
  MessageQueue& queue_;
  const Timings& timings_;
  std::function<void()> thread_init_;
  std::map<uint32_t, Task> tasks_;
};

}  // namespace netkit
