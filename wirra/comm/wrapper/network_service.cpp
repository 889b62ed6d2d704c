// The network service over the kit.
#include "wirra/comm/wrapper/network_service.h"

#include <ctime>

#include <chrono>
#include <cstdio>

#include "common/logging.h"
#include "common/path_utils.h"
#include "platform/netkit/kit_log.h"
#include "wirra/comm/mars_impl/longlink_packer.h"
#include "wirra/conn/wirra.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// One sequence for long- and short-link tasks; the first task is 1.
std::atomic<uint32_t> g_next_taskid{1};

// The three failure reports all map to Failed. Any other code, including ones not listed, maps to
// Unavailable.
NetworkStatus MapLongLinkStatus(int status) {
  switch (status) {
    case netkit::kReportGatewayFailed:
    case netkit::kReportConnectFailed:
    case netkit::kReportServerDown:
      return NetworkStatus_Failed;
    case netkit::kReportConnecting:
      return NetworkStatus_Connecting;
    case netkit::kReportConnected:
      return NetworkStatus_Connected;
    default:
      return NetworkStatus_Unavailable;
  }
}

// "yyyy-mm-dd hh:mm:ss.mmm L text\n" for the kit's log file.
std::string KitLogLine(int level, std::string_view text) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds come from the epoch count modulo 1000. For example, 1234567 ms gives 567.
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // localtime_r fills a caller-owned tm, so concurrent kit threads do not share a buffer.
  localtime_r(&seconds, &local);
  char head[48];
  // Thresholds are tested from the highest down, so a level at or above the error level is tagged
  // E, and anything below the info level is tagged D.
  const char* tag = level >= netkit::kKitLogError ? "E" : level >= netkit::kKitLogWarn ? "W"
                                                     : level >= netkit::kKitLogInfo ? "I" : "D";
  // The stamp and tag take 25 characters, which fit in the 48-byte head; snprintf truncates rather
  // than overflowing.
  std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d %s ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(ms), tag);
  std::string line(head);
  line.append(text);
  line.push_back('\n');
  return line;
}

}  // namespace

// One address source is shared by every kit made later, so addresses set once survive Reset and
// Create.
NetworkService::NetworkService() : source_(std::make_shared<netkit::NetSource>()) {
  WLOG(TRACE) << "NetworkService::NetworkService";
}

// The kit is taken out under the lock but stopped outside it. Stopping it may report task ends to
// the observer, which may start tasks, and starting a task takes core_lock_. The log hook is
// cleared before the members, including kit_log_, are destroyed, so the hook never writes to a
// freed file.
NetworkService::~NetworkService() {
  std::unique_ptr<netkit::NetCore> core;
  {
    platform::MutexLock guard(core_lock_);
    core = std::move(core_);
  }
  core.reset();  // stops it
  netkit::SetKitLogHook({});
}

// Every kit gets the same callback object, packer table and source, plus the timings current at
// this moment.
std::unique_ptr<netkit::NetCore> NetworkService::MakeCore() {
  return std::make_unique<netkit::NetCore>(stn_callback_, WirraLongLinkPacker(), source_, timings_);
}

// The caller must hold core_lock_. The kit is made lazily unless the service is destroyed, so this
// returns null from Destroy until Create.
netkit::NetCore* NetworkService::CoreLocked() {
  if (!core_ && !destroyed_) core_ = MakeCore();
  return core_.get();
}

// Taken under core_lock_ because MakeCore reads timings_ while that lock is held.
void NetworkService::SetTimings(const netkit::Timings& timings) {
  platform::MutexLock guard(core_lock_);
  timings_ = timings;
}

// Stored atomically. Each callback loads the observer afresh, so after a null is stored, reports
// are dropped.
void NetworkService::SetObserver(CommObserver* observer) {
  WLOG(TRACE) << "NetworkService::SetObserver observer=" << static_cast<const void*>(observer);
  observer_.store(observer);
}

void NetworkService::SetLongLinkAddresses(const std::vector<std::string>& hosts,
                                          const std::vector<uint16_t>& ports) {
  // Only the first host and the first port are logged.
  WLOG(TRACE) << "NetworkService::SetLongLinkAddresses(vector) _ip="
              << (hosts.empty() ? std::string() : hosts[0])
              << " _port=" << (ports.empty() ? 0 : ports[0]) << " _debug_ip=";
  source_->SetLongLink(hosts, ports);
}

void NetworkService::SetDefaultShortLinkAddr(const std::string& host, uint16_t port) {
  WLOG(TRACE) << "NetworkService::SetDefaultShortLinkAddr _ip=" << host << " _port=" << port;
  source_->SetShortLink(port, host);
}

void NetworkService::start() {
  WLOG(TRACE) << "NetworkService::start";
  platform::MutexLock guard(core_lock_);
  // May be the call that first creates the kit.
  if (netkit::NetCore* core = CoreLocked()) core->MakeSureLongLinkConnected();
}

void NetworkService::Create() {
  {
    platform::MutexLock guard(core_lock_);
    destroyed_ = false;
    if (!core_) {
      WLOG(TRACE) << "NetworkService::Create";
      core_ = MakeCore();
    }
  }
}

void NetworkService::Reset() {
  WLOG(TRACE) << "NetworkService::Reset";
  std::unique_ptr<netkit::NetCore> old;
  {
    platform::MutexLock guard(core_lock_);
    // The fresh kit is in place before the old one stops, so no task started
    // meanwhile finds none.
    old = std::exchange(core_, destroyed_ ? nullptr : MakeCore());
  }
  old.reset();  // stops it, also on one of its own threads
}

void NetworkService::Destroy() {
  WLOG(TRACE) << "NetworkService::Destroy";
  std::unique_ptr<netkit::NetCore> old;
  {
    platform::MutexLock guard(core_lock_);
    old = std::move(core_);
    destroyed_ = true;
  }
  old.reset();  // stops it, also on one of its own threads
}

// The id comes from an atomic counter, so it needs no lock. The raw task pointer is taken before
// the move; moving the unique_ptr does not move the task, so the pointer stays valid while the map
// owns the task.
uint32_t NetworkService::startTask(std::unique_ptr<CommTask> task) {
  const uint32_t id = g_next_taskid.fetch_add(1);
  netkit::Task kit_task;
  kit_task.taskid = id;
  kit_task.cmdid = (uint32_t{task->module} << 16) | task->cmd;
  kit_task.channel_select = task->channel;
  kit_task.cgi = task->cgi;
  if (!task->host.empty()) kit_task.shortlink_host_list.push_back(task->host);
  kit_task.send_only = task->send_only;
  kit_task.network_status_sensitive = task->network_status_sensitive;
  kit_task.user_context = task.get();
  WLOG(TRACE) << "NetworkService::startTask() add to m_map_task taskid=" << id
              << " data.size=" << task->data.size();
  {
    platform::MutexLock guard(task_lock_);
    // The record must be in the map before StartTask, because the kit may call Req2Buf for it on
    // its own thread at once.
    m_map_task[id] = std::move(task);
  }
  bool taken = false;
  {
    platform::MutexLock guard(core_lock_);
    netkit::NetCore* core = CoreLocked();
    taken = core != nullptr && core->StartTask(kit_task);
  }
  // When no kit takes the task, its record is removed here because OnTaskEnd will not remove it;
  // the id is still returned.
  if (!taken) {
    WLOG(ERROR) << "NetworkService::startTask no network kit, task dropped taskid=" << id;
    platform::MutexLock guard(task_lock_);
    m_map_task.erase(id);
  }
  return id;
}

// Returns false for an unknown id. A null record returns true with nothing appended. sent_total_
// counts request bytes.
bool NetworkService::Req2Buf(uint32_t taskid, std::string& out) {
  platform::MutexLock guard(task_lock_);
  auto it = m_map_task.find(taskid);
  if (it == m_map_task.end()) {
    WLOG(ERROR) << "NetworkService::Req2Buf  find in m_map_task  not find task data  _taskid="
                << taskid;
    return false;
  }
  if (!it->second) {
    WLOG(ERROR) << "NetworkService::Req2Buf  task==NULL  _taskid=" << taskid;
    return true;
  }
  out.append(it->second->data);
  sent_total_ += static_cast<int64_t>(it->second->data.size());
  WLOG(TRACE) << "NetworkService::Req2Buf finish  _taskid=" << taskid;
  return true;
}

// Only the fields the observer needs are copied; the body is not. The observer is called after
// task_lock_ is released, so it can start or end tasks without blocking on that lock. Unknown ids
// return -1.
int NetworkService::Buf2Resp(uint32_t taskid, const std::string& in) {
  CommTask copy;
  {
    platform::MutexLock guard(task_lock_);
    auto it = m_map_task.find(taskid);
    if (it == m_map_task.end() || !it->second) {
      WLOG(ERROR) << "NetworkService::Buf2Resp  find in m_map_task not find task stub  _taskid="
                  << taskid;
      return -1;
    }
    // The record may end while the observer runs (an uninit from inside
    // it): the observer gets copies.
    copy.channel = it->second->channel;
    copy.host = it->second->host;
    copy.cgi = it->second->cgi;
    copy.module = it->second->module;
    copy.cmd = it->second->cmd;
    copy.user_data = it->second->user_data;
    copy.user_int = it->second->user_int;
  }
  received_total_ += static_cast<int64_t>(in.size());
  CommObserver* observer = observer_.load();
  if (observer == nullptr) return 0;
  if (copy.channel == kCommChannelShort)
    observer->OnHttpTaskResponse(taskid, copy.host, copy.cgi, in.data(), in.size(), copy.user_data,
                                 copy.user_int);
  else
    observer->OnTaskResponse(taskid, copy.module, copy.cmd, in.data(), in.size(), copy.user_data,
                             copy.user_int);
  return 0;
}

// Every end removes the record, success included. The task is moved out, so the observer runs
// outside the lock on data this call owns. The observer is told only when error_type is nonzero.
void NetworkService::OnTaskEnd(uint32_t taskid, int error_type, int error_code) {
  std::unique_ptr<CommTask> task;
  {
    platform::MutexLock guard(task_lock_);
    auto it = m_map_task.find(taskid);
    if (it == m_map_task.end()) {
      WLOG(ERROR) << "NetworkService::OnTaskEnd   find in m_map_task not find task stub  _taskid="
                  << taskid;
      return;
    }
    WLOG(TRACE) << "NetworkService::OnTaskEnd remove from m_map_task  _taskid=" << taskid;
    task = std::move(it->second);
    m_map_task.erase(it);
  }
  CommObserver* observer = observer_.load();
  if (error_type == 0 || observer == nullptr || !task) return;
  if (task->channel == kCommChannelShort)
    observer->OnHttpTaskFail(taskid, task->host, task->cgi, error_type, error_code, task->user_data,
                             task->user_int);
  else
    observer->OnTaskFail(taskid, task->module, task->cmd, error_type, error_code, task->user_data,
                         task->user_int);
}

void NetworkService::OnPush(uint32_t cmdid, const std::string& body,
                            const netkit::PacketOrigin& origin) {
  CommObserver* observer = observer_.load();
  // With no observer, the push is dropped before its bytes are counted in received_total_.
  if (observer == nullptr) return;
  // For example, cmdid 0x00020005 gives module 2 and command 5.
  const auto module = static_cast<uint16_t>(cmdid >> 16);
  const auto cmd = static_cast<uint16_t>(cmdid & 0xFFFF);
  WLOG(TRACE) << "NetworkService::OnPush _cmdid=" << cmdid << " cmd_group=" << module
              << " cmd_id=" << cmd;
  received_total_ += static_cast<int64_t>(body.size());
  observer->OnServerPush(module, cmd, body.data(), body.size(), origin);
}

void NetworkService::ReportConnectStatus(int status, int longlink_status) {
  WLOG(TRACE) << "NetworkService::ReportConnectStatus _status=" << status
              << " longlink_status=" << longlink_status;
  CommObserver* observer = observer_.load();
  if (observer == nullptr) return;
  // Only longlink_status reaches the observer; status is logged and then dropped.
  observer->OnNetworkStatusChange(MapLongLinkStatus(longlink_status));
}

bool NetworkService::GetLonglinkIdentifyCheckBuffer(std::string& out) {
  CommObserver* observer = observer_.load();
  // Returns false when no observer is set.
  return observer != nullptr && observer->GetLonglinkIdentifyCheckBuffer(out);
}

bool NetworkService::OnLonglinkIdentifyResponse(const char* data, size_t len,
                                                uint64_t connection) {
  WLOG(TRACE) << "NetworkService::OnLonglinkIdentifyResponse datalen=" << len;
  CommObserver* observer = observer_.load();
  return observer != nullptr && observer->OnLonglinkIdentifyResponse(data, len, connection);
}

void NetworkService::SetLogined(bool logined) {
  WLOG(TRACE) << "NetworkService::SetLogined logined=" << (logined ? "1" : "0");
  logined_.store(logined);
}

// The log is opened once. A later call ignores directory, returns true, and only starts async
// writing when async is set. A null or empty directory returns false without marking the log
// started, so a later call may still open it. The hook holds a raw pointer to the file, which is
// valid while kit_log_ owns it.
bool NetworkService::StartLog(const char* directory, bool async) {
  platform::MutexLock guard(log_lock_);
  if (log_started_) {
    if (async) kit_log_->StartAsync(kLogAsyncBuffer, kLogFlushSeconds);
    return true;
  }
  if (directory == nullptr || directory[0] == '\0') return false;
  std::string folder = directory;
  common::AppendPathSeparator(folder);
  kit_log_ = std::make_unique<common::LogFile>(folder.c_str(), "wirra_", 0);
  common::LogFile* file = kit_log_.get();
  netkit::SetKitLogHook([file](int level, std::string_view text) {
    const std::string line = KitLogLine(level, text);
    file->Append(line.data(), static_cast<int>(line.size()), level);
  });
  if (async) file->StartAsync(kLogAsyncBuffer, kLogFlushSeconds);
  WLOG(TRACE) << "NetworkService::StartLog  logPath=" << directory << " module_name=wirra";
  log_started_ = true;
  return true;
}

void NetworkService::StopLogAsync() {
  platform::MutexLock guard(log_lock_);
  // Does nothing before the log has been opened.
  if (kit_log_) kit_log_->StopAsync();
}

// Counts the tasks started and not yet ended by OnTaskEnd.
size_t NetworkService::TaskCount() {
  platform::MutexLock guard(task_lock_);
  return m_map_task.size();
}

}  // namespace wirra
