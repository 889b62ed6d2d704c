// The comm functions over the network service.
#include "wirra/comm/comm.h"

#include <memory>
#include <string>
#include <vector>

#include "common/text_utils.h"
#include "wirra/comm/wrapper/network_service.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

// Forwards to the overload below on the process-wide service, so both paths log the same way.
void CommSetObserver(CommObserver* observer) {
  CommSetObserver(NetworkService::Instance(), observer);
}

void CommSetObserver(NetworkService& service, CommObserver* observer) {
  WLOG(TRACE) << "CommSetObserver observer=" << static_cast<const void*>(observer);
  service.SetObserver(observer);
}

// Every host in the list shares the one port, passed as a single-element vector. If splitting
// yields nothing, the long link gets an empty address list. A null short_host becomes an empty
// host. The addresses are set before start() so that the core it may create connects to them.
void CommStart(const char* hosts, uint16_t port, const char* short_host, uint16_t short_port) {
  WLOG(TRACE) << "CommStart hosts=" << hosts << " port=" << port << " short_host=" << short_host
              << " short_port=" << short_port;
  NetworkService& service = NetworkService::Instance();
  std::vector<std::string> list = common::SplitString(hosts, ";", true).value_or(
      std::vector<std::string>());
  service.SetLongLinkAddresses(list, {port});
  service.SetDefaultShortLinkAddr(short_host != nullptr ? short_host : "", short_port);
  service.start();
}

// user_name and account_id are only logged; the only state this changes is the service's logged-in
// flag.
void CommSetLogined(const char* user_name, uint64_t account_id) {
  WLOG(TRACE) << "CommSetLogined user_name=" << user_name << " account_id=" << account_id;
  NetworkService::Instance().SetLogined(true);
}

// Builds a long-channel task and returns the id that startTask assigns. That id is returned even
// when no kit takes the task.
uint32_t CommSendTask(uint16_t module, uint16_t cmd, const void* body, size_t len, bool send_only,
                      bool network_status_sensitive, const char* user_data, int32_t user_int) {
  WLOG(TRACE) << "CommSendTask, moudle_id=" << module << " cmd_id=" << cmd << " datalen=" << len
              << " user_data=" << user_data;
  auto task = std::make_unique<CommTask>();
  task->channel = kCommChannelLong;
  task->module = module;
  task->cmd = cmd;
  // The body is copied into the task, so the caller's buffer may be freed once this returns. A
  // null body, or a zero len, leaves the request empty whatever the other argument is.
  if (body != nullptr && len != 0) task->data.assign(static_cast<const char*>(body), len);
  if (user_data != nullptr) task->user_data = user_data;
  task->send_only = send_only;
  task->network_status_sensitive = network_status_sensitive;
  task->user_int = user_int;
  return NetworkService::Instance().startTask(std::move(task));
}

// Only cgi is required. A null host leaves the task's host empty, which means the default
// short-link host. Short tasks never set send_only or network_status_sensitive, so both stay
// false.
uint32_t CommSendHttpTask(const char* host, const char* cgi, const void* body, size_t len,
                          const char* user_data, int32_t user_int) {
  if (cgi == nullptr) {
    WLOG(ERROR) << "CommSendHttpTask Fail, host or cgi is NULL   host=" << host
                << " cgi= data=" << len << " user_data=" << user_data;
    return 0;
  }
  WLOG(TRACE) << "CommSendHttpTask host=" << host << " cgi=" << cgi << " datalen=" << len
              << " user_data=" << user_data;
  auto task = std::make_unique<CommTask>();
  task->channel = kCommChannelShort;
  task->cgi = cgi;
  if (host != nullptr) task->host = host;
  if (body != nullptr && len != 0) task->data.assign(static_cast<const char*>(body), len);
  if (user_data != nullptr) task->user_data = user_data;
  task->user_int = user_int;
  return NetworkService::Instance().startTask(std::move(task));
}

// The logged-in flag is cleared first. Reset then swaps in a fresh kit unless the service was
// destroyed.
void CommReset() {
  WLOG(TRACE) << "CommReset";
  NetworkService& service = NetworkService::Instance();
  service.SetLogined(false);
  service.Reset();
}

void CommDestroy() { CommDestroy(NetworkService::Instance()); }

// After Destroy, no kit is made again, lazily or by Reset, and tasks are dropped until CommCreate.
void CommDestroy(NetworkService& service) {
  WLOG(TRACE) << "CommDestroy";
  service.Destroy();
}

// Clears the destroyed state and makes a kit if there is none; an existing kit is kept.
void CommCreate() {
  WLOG(TRACE) << "CommCreate";
  NetworkService::Instance().Create();
}

// A null or empty directory returns false on the first call, and the log then stays unopened.
bool CommStartLog(const char* directory, bool async) {
  return NetworkService::Instance().StartLog(directory, async);
}

void CommStopLogAsync() { NetworkService::Instance().StopLogAsync(); }

// Only kits made after this call use the new timings; a running kit keeps the ones it was made
// with.
void CommSetTimings(const netkit::Timings& timings) {
  NetworkService::Instance().SetTimings(timings);
}

}  // namespace wirra
