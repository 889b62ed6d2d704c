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
#include <mutex>
#include <string>

#include "platform/netkit/longlink.h"
#include "platform/netkit/longlink_packer.h"
#include "platform/netkit/message_queue.h"
#include "platform/netkit/net_types.h"

namespace netkit {

class LongLinkTaskManager {
 public:
  LongLinkTaskManager(NetCallback& callback, const LongLinkPacker& packer, LongLink& link,
                      MessageQueue& queue, const Timings& timings)
      : callback_(callback), packer_(packer), link_(link), queue_(queue), timings_(timings) {}

  // How a refused task ends; by default OnTaskEnd on the calling thread.
  using Refusal = std::function<void(const Task& task, int error_type, int error_code)>;
  void StartTask(const Task& task, const Refusal& refuse = {});
  void OnSent(uint32_t taskid, bool send_only);
  void OnResponse(int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                  const std::string& body, const std::string& extension,
                  const PacketOrigin& origin);
  // The link is connected: what waits goes out.
  void OnConnected() { TrySend(); }
  // Ends every open task with the error (the kit stops).
  void EndAll(int error_type, int error_code);

 private:
  struct Entry {
    Task task;
    std::string body;
    bool queued = false;  // handed to the link
    uint64_t timer = 0;
  };

  void TrySend();
  // Unlists the task, then reports its end; unknown ids are ignored. The
  // report may reenter the manager.
  void End(uint32_t taskid, int error_type, int error_code);

  NetCallback& callback_;
  const LongLinkPacker& packer_;
  LongLink& link_;
  MessageQueue& queue_;
  const Timings& timings_;
  // Takes the task out of the lists and stops its timer; false when it is
  // not listed (or, with only_queued, not yet handed to the link).
  bool Unlist(uint32_t taskid, Task& task, bool only_queued = false);

  std::mutex lock_;  // tasks_, waiting_
  std::map<uint32_t, Entry> tasks_;
  std::deque<uint32_t> waiting_;  // not yet handed to the link, in start order
};

}  // namespace netkit
