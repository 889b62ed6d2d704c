// NetCore: one network core of the kit. It owns the message-queue thread,
// the long link with its task manager, the short-link tasks and the
// reconnect: once asked to connect, the core keeps its long link up,
// making it again reconnect_after_drop after a connection ended and
// reconnect_after_fail after a failed connect.
//
// Status reports to the library: a link that starts connecting reports
// kReportConnecting, a connected one kReportConnected, a failed connect
// kReportConnectFailed; a connection that ends reports nothing (the next
// attempt reports kReportConnecting).
//
// Every task handed to StartTask ends exactly once through
// NetCallback::OnTaskEnd; Stop ends the open ones with (kErrLocal,
// kCodeStopped) on the stopping thread.
//
// Threads: NetCallback (net_types.h) says where each callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/netkit/longlink.h"
#include "platform/netkit/longlink_packer.h"
#include "platform/netkit/longlink_task_manager.h"
#include "platform/netkit/message_queue.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"
#include "platform/netkit/shortlink_task_manager.h"
#include "platform/sync/mutex.h"

namespace netkit {

// The calling thread is a thread of some core.
bool IsAnyCoreThread();

class NetCore {
 public:
  NetCore(NetCallback& callback, const LongLinkPacker& packer, std::shared_ptr<NetSource> source,
          const Timings& timings);
  // Stop(), then joins every thread. Never run on a thread of the core
  // (IsOwnThread): such a caller stops it and leaves the rest to another.
  ~NetCore();
  NetCore(const NetCore&) = delete;
  NetCore& operator=(const NetCore&) = delete;

  // From any thread. False once stopping: the task was not taken and will
  // have no end.
  bool StartTask(const Task& task) EXCLUDES(inbox_lock_);
  // Connects the long link now and keeps it up from then on.
  void MakeSureLongLinkConnected();
  // Stops every thread of the core (joins those the caller is not on) and
  // ends the open tasks. Safe from any thread, also from a callback.
  void Stop() EXCLUDES(inbox_lock_, stop_lock_);
  // The calling thread is one of this core's threads.
  bool IsOwnThread() const;

 private:
  void DrainInbox() EXCLUDES(inbox_lock_);
  void OnLinkStatus(int status);
  void ScheduleReconnect(int delay_ms);
  void ConnectLongLink();
  // Posts a report of the link's thread; counted until it has run.
  void PostLinkReport(MessageQueue::Work work);

  NetCallback& callback_;
  const Timings timings_;
  std::shared_ptr<NetSource> source_;

  platform::Mutex inbox_lock_;
  std::vector<Task> inbox_ GUARDED_BY(inbox_lock_);
  bool accepting_ GUARDED_BY(inbox_lock_) = true;
  int drains_pending_ GUARDED_BY(inbox_lock_) = 0;  // DrainInbox posted and not yet done
  int starting_here_ GUARDED_BY(inbox_lock_) = 0;   // tasks started on their callers' threads
  platform::CondVar started_here_;  // Stop waits for those
  platform::Mutex stop_lock_;
  bool stopped_ GUARDED_BY(stop_lock_) = false;
  std::atomic<bool> stopping_{false};
  std::atomic<int> link_reports_waiting_{0};

  std::unique_ptr<MessageQueue> queue_;
  std::unique_ptr<LongLink> link_;
  std::unique_ptr<LongLinkTaskManager> longlink_tasks_;
  std::unique_ptr<ShortLinkTaskManager> shortlink_tasks_;

  // Message-queue thread only.
  bool longlink_wanted_ = false;
  uint64_t reconnect_timer_ = 0;
  ConnectProfile profile_;
};

}  // namespace netkit
