// NetworkService: the one bridge between the library and the network kit. It
// turns CommTasks into kit tasks (keeping each in a map by task id until the
// kit ends it), answers the kit's callbacks, forwards what they bring to one
// CommObserver, and drives the kit's life: create, addresses, start, reset,
// destroy, and the kit's own log.
//
// A kit may be stopped on one of its own threads (a reset caused by a push,
// an uninit from a host callback): that thread goes to the reaper, ends once
// back from the callback, and the library's shutdown joins it
// (platform::JoinAdoptedThreads).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/netkit/net_core.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"
#include "platform/sync/mutex.h"
#include "wirra/comm/comm_observer.h"
#include "wirra/comm/comm_task.h"
#include "wirra/comm/mars_impl/stn_callback.h"

namespace common {
class LogFile;
}

namespace wirra {

class NetworkService {
 public:
  // The Library's service.
  static NetworkService& Instance();

  void SetObserver(CommObserver* observer);
  void SetLongLinkAddresses(const std::vector<std::string>& hosts,
                            const std::vector<uint16_t>& ports);
  void SetDefaultShortLinkAddr(const std::string& host, uint16_t port);
  // Connects the long link and keeps it up.
  void start() EXCLUDES(core_lock_);
  // Drops the long link and every task (each ends once) and makes a fresh
  // kit; the addresses stay.
  void Reset() EXCLUDES(core_lock_);
  // Makes the kit when there is none (after Destroy). Without Destroy the
  // kit is made on first need.
  void Create() EXCLUDES(core_lock_);
  // Stops the kit: its threads end, its tasks end.
  void Destroy() EXCLUDES(core_lock_);
  // Takes the task; its id (also when the kit could not take it).
  uint32_t startTask(std::unique_ptr<CommTask> task) EXCLUDES(task_lock_, core_lock_);
  // Timings of the kits made from now on.
  void SetTimings(const netkit::Timings& timings) EXCLUDES(core_lock_);

  // The kit's callbacks, through StnCallBack, on the threads NetCallback
  // (net_types.h) names for each.
  bool Req2Buf(uint32_t taskid, std::string& out) EXCLUDES(task_lock_);
  int Buf2Resp(uint32_t taskid, const std::string& in) EXCLUDES(task_lock_);
  void OnTaskEnd(uint32_t taskid, int error_type, int error_code) EXCLUDES(task_lock_);
  void OnPush(uint32_t cmdid, const std::string& body, const netkit::PacketOrigin& origin);
  void ReportConnectStatus(int status, int longlink_status);
  bool GetLonglinkIdentifyCheckBuffer(std::string& out);
  bool OnLonglinkIdentifyResponse(const char* data, size_t len, uint64_t connection);
  void SetLogined(bool logined);
  bool logined() const { return logined_.load(); }
  bool StartLog(const char* directory, bool async) EXCLUDES(log_lock_);
  // Writes what the flush thread holds and joins it; later lines go
  // straight to the file.
  void StopLogAsync() EXCLUDES(log_lock_);

  // Open tasks (for tests and the leak check of the benchmarks).
  size_t TaskCount() EXCLUDES(task_lock_);

 private:
  friend class Library;
  friend struct std::default_delete<NetworkService>;
  NetworkService();
  ~NetworkService();
  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;

  std::unique_ptr<netkit::NetCore> MakeCore() REQUIRES(core_lock_);
  // The kit, made on first need unless Destroy stopped it.
  netkit::NetCore* CoreLocked() REQUIRES(core_lock_);

  // Never held over a call into the kit or the observer.
  platform::Mutex task_lock_;
  std::map<uint32_t, std::unique_ptr<CommTask>> m_map_task GUARDED_BY(task_lock_);

  std::atomic<bool> logined_{false};
  std::atomic<int64_t> sent_total_{0};
  std::atomic<int64_t> received_total_{0};
  std::atomic<CommObserver*> observer_{nullptr};

  StnCallBack stn_callback_;
  const std::shared_ptr<netkit::NetSource> source_;
  // Held over a task's start in the kit (the kit may call Req2Buf there:
  // task_lock_ comes after it), never over a stop or a join.
  platform::Mutex core_lock_ ACQUIRED_BEFORE(task_lock_);
  std::unique_ptr<netkit::NetCore> core_ GUARDED_BY(core_lock_);
  netkit::Timings timings_ GUARDED_BY(core_lock_);
  bool destroyed_ GUARDED_BY(core_lock_) = false;  // until the next Create

  platform::Mutex log_lock_;
  bool log_started_ GUARDED_BY(log_lock_) = false;
  std::unique_ptr<common::LogFile> kit_log_ GUARDED_BY(log_lock_);
};

}  // namespace wirra
