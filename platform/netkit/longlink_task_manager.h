// LongLinkTaskManager: the long link's tasks from start to end. Each started
// task waits for the link, goes out in start order, and ends exactly once:
// with its answer, when its send-only packet is out, with the link's error,
// with its time-out, or when the kit stops. Runs on the kit's message-queue
// thread, except StartTask, which a host's thread may call while the link
// is up, and OnResponse with an answer, which the link's own thread may
// call. A lock guards the lists; no callback runs under it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "platform/netkit/longlink.h"
#include "platform/netkit/longlink_packer.h"
#include "platform/netkit/message_queue.h"
#include "platform/netkit/net_types.h"
#include "platform/sync/mutex.h"

namespace netkit {

class LongLinkTaskManager {
 public:
  LongLinkTaskManager(NetCallback& callback, const LongLinkPacker& packer, LongLink& link,
                      MessageQueue& queue, const Timings& timings)
      : callback_(callback), packer_(packer), link_(link), queue_(queue), timings_(timings) {}

  // How a refused task ends; by default OnTaskEnd on the calling thread.
  using Refusal = std::function<void(const Task& task, int error_type, int error_code)>;
  void StartTask(const Task& task, const Refusal& refuse = {}) EXCLUDES(lock_);
  void OnSent(uint32_t taskid, bool send_only) EXCLUDES(lock_);
  void OnResponse(int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                  const std::string& body, const std::string& extension,
                  const PacketOrigin& origin) EXCLUDES(lock_);
  // The link is connected: what waits goes out.
  void OnConnected() EXCLUDES(lock_) { TrySend(); }
  // Ends every open task with the error (the kit stops).
  void EndAll(int error_type, int error_code) EXCLUDES(lock_);

 private:
  struct Entry {
    Task task;
    std::string body;
    bool queued = false;  // handed to the link
    uint64_t timer = 0;
  };

  void TrySend() EXCLUDES(lock_);
  // Unlists the task, then reports its end; unknown ids are ignored. The
  // report may reenter the manager.
  void End(uint32_t taskid, int error_type, int error_code) EXCLUDES(lock_);

  NetCallback& callback_;
  const LongLinkPacker& packer_;
  LongLink& link_;
  MessageQueue& queue_;
  const Timings& timings_;
  // Takes the task out of the lists and stops its timer; false when it is
  // not listed (or, with only_queued, not yet handed to the link).
  bool Unlist(uint32_t taskid, Task& task, bool only_queued = false) EXCLUDES(lock_);

  platform::Mutex lock_;
  std::map<uint32_t, Entry> tasks_ GUARDED_BY(lock_);
  // Not yet handed to the link, in start order.
  std::deque<uint32_t> waiting_ GUARDED_BY(lock_);
};

}  // namespace netkit
