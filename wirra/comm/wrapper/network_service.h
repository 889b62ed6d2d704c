// NetworkService: the one bridge between the library and the network kit. It
// turns CommTasks into kit tasks (keeping each in a map by task id until the
// kit ends it), answers the kit's callbacks, forwards what they bring to one
// CommObserver, and drives the kit's life: create, addresses, start, reset,
// destroy, and the kit's own log.
//
// A kit stopped from one of its own threads (a reset caused by a push, an
// uninit from a host callback) cannot join that thread: it is kept aside and
// joined by the next create, reset or destroy made from outside every kit
// thread, or when the service ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/netkit/net_core.h"
#include "platform/netkit/net_source.h"
#include "platform/netkit/net_types.h"
#include "wirra/comm/comm_observer.h"
#include "wirra/comm/comm_task.h"
#include "wirra/comm/mars_impl/stn_callback.h"

namespace common {
class LogFile;
}

namespace wirra {

class NetworkService {
 public:
  static NetworkService& Instance();

  void SetObserver(CommObserver* observer);
  void SetLongLinkAddresses(const std::vector<std::string>& hosts,
                            const std::vector<uint16_t>& ports);
  void SetDefaultShortLinkAddr(const std::string& host, uint16_t port);
  // Connects the long link and keeps it up.
  void start();
  // Drops the long link and every task (each ends once) and makes a fresh
  // kit; the addresses stay.
  void Reset();
  // Makes the kit when there is none (after Destroy). Without Destroy the
  // kit is made on first need.
  void Create();
  // Stops the kit: its threads end, its tasks end.
  void Destroy();
  // Takes the task; its id (also when the kit could not take it).
  uint32_t startTask(std::unique_ptr<CommTask> task);
  // Timings of the kits made from now on.
  void SetTimings(const netkit::Timings& timings);

  bool Req2Buf(uint32_t taskid, std::string& out);
  int Buf2Resp(uint32_t taskid, const std::string& in);
  void OnTaskEnd(uint32_t taskid, int error_type, int error_code);
  void OnPush(uint32_t cmdid, const std::string& body, const netkit::PacketOrigin& origin);
  void ReportConnectStatus(int status, int longlink_status);
  bool GetLonglinkIdentifyCheckBuffer(std::string& out);
  bool OnLonglinkIdentifyResponse(const char* data, size_t len, uint64_t connection);
  void SetLogined(bool logined);
  bool logined() const { return logined_.load(); }
  bool StartLog(const char* directory, bool async);
  // Writes what the flush thread holds and joins it; later lines go
  // straight to the file.
  void StopLogAsync();

  // Open tasks (for tests and the leak check of the benchmarks).
  size_t TaskCount();

 private:
  NetworkService();
  ~NetworkService();
  NetworkService(const NetworkService&) = delete;
  NetworkService& operator=(const NetworkService&) = delete;

  std::unique_ptr<netkit::NetCore> MakeCore();
  // The kit, made on first need unless Destroy stopped it (core_lock_ held).
  netkit::NetCore* CoreLocked();
  // Stops a kit taken out of core_; joins it unless this is one of its threads.
  void Retire(std::unique_ptr<netkit::NetCore> core);
  // Joins the kits kept aside, when this thread belongs to no kit.
  void ReapRetired();

  std::mutex task_lock_;  // m_map_task
  std::map<uint32_t, std::unique_ptr<CommTask>> m_map_task;

  std::atomic<bool> logined_{false};
  std::atomic<int64_t> sent_total_{0};
  std::atomic<int64_t> received_total_{0};
  std::atomic<CommObserver*> observer_{nullptr};

  StnCallBack stn_callback_;
  std::shared_ptr<netkit::NetSource> source_;
  std::mutex core_lock_;  // core_, retired_, timings_
  std::unique_ptr<netkit::NetCore> core_;
  std::vector<std::unique_ptr<netkit::NetCore>> retired_;
  netkit::Timings timings_;
  bool destroyed_ = false;  // until the next Create

  std::mutex log_lock_;
  bool log_started_ = false;
  std::unique_ptr<common::LogFile> kit_log_;
};

}  // namespace wirra
