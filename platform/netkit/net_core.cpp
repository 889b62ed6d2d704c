// A network core of the kit.
#include "platform/netkit/net_core.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/netkit/kit_log.h"
#include "platform/netkit/longlink.h"
#include "platform/netkit/longlink_task_manager.h"
#include "platform/netkit/message_queue.h"
#include "platform/netkit/shortlink_task_manager.h"
#include "platform/sync/mutex.h"

namespace netkit {

// The core's parts and their work. Every thread of the core holds them while
// it runs (each part is made with them as its owner), so work that runs on
// after the NetCore is gone (the rest of a callback's caller) still finds
// them.
class NetCore::Parts : public std::enable_shared_from_this<Parts> {
 public:
  Parts(NetCallback& callback, const LongLinkPacker& packer, std::shared_ptr<NetSource> source,
        const Timings& timings)
      : callback_(callback), packer_(packer), timings_(timings), source_(std::move(source)) {}
  // The parts go, each joining its threads (the link first, as its thread
  // may still hand an answer to the task manager); the thread this runs on
  // goes to the reaper.
  ~Parts();

  // Makes the parts and starts the queue's thread; once, after the Parts
  // are held by a shared_ptr.
  void Build() EXCLUDES(stop_lock_);
  bool StartTask(const Task& task) EXCLUDES(inbox_lock_);
  void MakeSureLongLinkConnected();
  void Stop() EXCLUDES(inbox_lock_, stop_lock_);

 private:
  void DrainInbox() EXCLUDES(inbox_lock_);
  void OnLinkStatus(int status);
  void ScheduleReconnect(int delay_ms);
  void ConnectLongLink();
  // Posts a report of the link's thread; counted until it has run.
  void PostLinkReport(MessageQueue::Work work);

  NetCallback& callback_;
  const LongLinkPacker& packer_;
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

NetCore::NetCore(NetCallback& callback, const LongLinkPacker& packer,
                 std::shared_ptr<NetSource> source, const Timings& timings)
    : parts_(std::make_shared<Parts>(callback, packer, std::move(source), timings)) {
  parts_->Build();
}

NetCore::~NetCore() {
  parts_->Stop();
  // The last hold unless a thread of the core runs this: every other one
  // has ended.
  parts_.reset();
}

bool NetCore::StartTask(const Task& task) { return parts_->StartTask(task); }

void NetCore::MakeSureLongLinkConnected() { parts_->MakeSureLongLinkConnected(); }

void NetCore::Stop() { parts_->Stop(); }

void NetCore::Parts::Build() {
  const std::weak_ptr<void> owner = weak_from_this();
  try {
    queue_ = std::make_unique<MessageQueue>(owner);
    LongLink::Handlers handlers;
    handlers.on_sent = [this](uint32_t taskid, bool send_only) {
      if (send_only) queue_->Post([this, taskid] { longlink_tasks_->OnSent(taskid, true); });
    };
    handlers.on_response = [this](int error_type, int error_code, uint32_t cmdid, uint32_t seq,
                                  std::string body, std::string extension, PacketOrigin origin) {
      // A task's answer goes out from here: one thread hop less for the host.
      if (error_type == kErrNone && link_reports_waiting_.load() == 0 && !stopping_.load() &&
          !packer_.is_push(cmdid, seq, body, extension)) {
        longlink_tasks_->OnResponse(error_type, error_code, cmdid, seq, body, extension, origin);
        return;
      }
      PostLinkReport([this, error_type, error_code, cmdid, seq, body = std::move(body),
                      extension = std::move(extension), origin] {
        longlink_tasks_->OnResponse(error_type, error_code, cmdid, seq, body, extension, origin);
      });
    };
    handlers.on_status = [this](int status) {
      PostLinkReport([this, status] { OnLinkStatus(status); });
    };
    handlers.on_profile = [this](const ConnectProfile& profile) {
      PostLinkReport([this, profile] { profile_ = profile; });
    };
    handlers.network_report = [](int error_type, int error_code, const std::string& ip,
                                 uint16_t port) {
      KitLog(error_type == kErrNone ? kKitLogInfo : kKitLogWarn)
          << "network report type:" << error_type << " err:" << error_code << " ip:" << ip
          << " port:" << port;
    };
    // A reconnect or a task that came while the last connection's thread was
    // ending connects now.
    handlers.on_connect_wanted = [this] { PostLinkReport([this] { ConnectLongLink(); }); };
    link_ = std::make_unique<LongLink>(packer_, callback_, source_, timings_, std::move(handlers),
                                       owner);
    longlink_tasks_ =
        std::make_unique<LongLinkTaskManager>(callback_, packer_, *link_, *queue_, timings_);
    shortlink_tasks_ =
        std::make_unique<ShortLinkTaskManager>(callback_, source_, *queue_, timings_, owner);
  } catch (...) {
    // Half made: nothing for Stop to do but the queue, whose thread lets the
    // parts go.
    {
      platform::MutexLock guard(stop_lock_);
      stopped_ = true;
    }
    if (queue_) queue_->Stop();
    throw;
  }
  KitLog(kKitLogInfo) << "net core created";
}

NetCore::Parts::~Parts() {
  Stop();
  link_.reset();
  shortlink_tasks_.reset();
  longlink_tasks_.reset();
  queue_.reset();
}

void NetCore::Parts::PostLinkReport(MessageQueue::Work work) {
  ++link_reports_waiting_;
  const bool posted = queue_->Post([this, work = std::move(work)] {
    work();
    --link_reports_waiting_;
  });
  if (!posted) --link_reports_waiting_;
}

bool NetCore::Parts::StartTask(const Task& task) {
  bool here;
  {
    platform::MutexLock guard(inbox_lock_);
    if (!accepting_) return false;
    // Straight on this thread when nothing started before it still waits
    // for the queue (start order) and the link is up.
    here = inbox_.empty() && drains_pending_ == 0 && task.channel_select == kChannelLong &&
           task.cmdid != 0 && link_->status() == kLinkConnected;
    if (here) {
      ++starting_here_;
    } else {
      inbox_.push_back(task);
      ++drains_pending_;
    }
  }
  if (here) {
    longlink_tasks_->StartTask(task, [this](const Task& refused, int error_type, int error_code) {
      // Reported on the queue's thread, as every refusal; only a kit that
      // stops meanwhile reports it here.
      auto end = [this, refused, error_type, error_code] {
        callback_.OnTaskEnd(refused.taskid, refused.user_context, error_type, error_code);
      };
      if (!queue_->Post(end)) end();
    });
    {
      platform::MutexLock guard(inbox_lock_);
      --starting_here_;
    }
    started_here_.NotifyAll();
    return true;
  }
  if (!queue_->Post([this] { DrainInbox(); })) {
    // Stop has taken or will take the inbox and ends the task.
    platform::MutexLock guard(inbox_lock_);
    --drains_pending_;
  }
  return true;
}

void NetCore::Parts::DrainInbox() {
  std::vector<Task> tasks;
  {
    platform::MutexLock guard(inbox_lock_);
    tasks.swap(inbox_);
  }
  for (const Task& task : tasks) {
    if (stopping_.load()) {
      // Stopped meanwhile (from inside an earlier task's callback, say): the
      // rest end as the unstarted ones Stop found, and no link or transfer
      // starts on a stopped core.
      callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeStopped);
    } else if (task.channel_select == kChannelLong) {
      longlink_wanted_ = true;
      longlink_tasks_->StartTask(task);
    } else if (task.channel_select == kChannelShort) {
      shortlink_tasks_->StartTask(task);
    } else {
      callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeBadTask);
    }
  }
  platform::MutexLock guard(inbox_lock_);
  --drains_pending_;
}

void NetCore::Parts::MakeSureLongLinkConnected() {
  queue_->Post([this] {
    longlink_wanted_ = true;
    ConnectLongLink();
  });
}

void NetCore::Parts::ConnectLongLink() {
  if (reconnect_timer_ != 0) {
    queue_->Cancel(reconnect_timer_);
    reconnect_timer_ = 0;
  }
  link_->EnsureConnected();
}

void NetCore::Parts::OnLinkStatus(int status) {
  switch (status) {
    case kLinkConnected:
      callback_.ReportConnectStatus(kReportConnected, kReportConnected);
      longlink_tasks_->OnConnected();
      break;
    case kLinkConnectFailed:
      callback_.ReportConnectStatus(kReportConnectFailed, kReportConnectFailed);
      ScheduleReconnect(timings_.reconnect_after_fail_ms);
      break;
    case kLinkDisconnected:
      ScheduleReconnect(timings_.reconnect_after_drop_ms);
      break;
    default:  // idle, connecting
      callback_.ReportConnectStatus(kReportConnecting, kReportConnecting);
      break;
  }
}

void NetCore::Parts::ScheduleReconnect(int delay_ms) {
  if (!longlink_wanted_) return;
  if (reconnect_timer_ != 0) queue_->Cancel(reconnect_timer_);
  reconnect_timer_ = queue_->PostAfter(delay_ms, [this] {
    reconnect_timer_ = 0;
    KitLog(kKitLogInfo) << "long link reconnect";
    link_->EnsureConnected();
  });
}

void NetCore::Parts::Stop() {
  {
    platform::MutexLock guard(stop_lock_);
    if (stopped_) return;
    stopped_ = true;
  }
  stopping_.store(true);
  std::vector<Task> unstarted;
  {
    platform::MutexLock guard(inbox_lock_);
    accepting_ = false;
    unstarted.swap(inbox_);
    // A task being started on its caller's thread is listed before the
    // open tasks are ended below.
    while (starting_here_ != 0) started_here_.Wait(inbox_lock_);
  }
  KitLog(kKitLogInfo) << "net core stop";
  // The queue first: no work starts on it from now on, so the managers are
  // this thread's alone once the link and the short links are stopped too.
  queue_->Stop();
  link_->Disconnect(kDisconnectDestroyed);
  shortlink_tasks_->Stop();
  longlink_tasks_->EndAll(kErrLocal, kCodeStopped);
  shortlink_tasks_->EndAll(kErrLocal, kCodeStopped);
  for (const Task& task : unstarted)
    callback_.OnTaskEnd(task.taskid, task.user_context, kErrLocal, kCodeStopped);
}

}  // namespace netkit
