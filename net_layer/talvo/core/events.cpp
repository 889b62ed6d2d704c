// ConnPostEvent and the callback gate.
#include "net_layer/talvo/core/events.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

#include "common/secret_mask.h"
#include "net_layer/talvo/core/debug_log.h"
#include "platform/sync/mutex.h"

namespace talvo {

namespace {

platform::Mutex g_proc_lock;
platform::CondVar g_proc_idle;  // a call of the callback ended
NConnEventProc g_conn_event_proc GUARDED_BY(g_proc_lock) = nullptr;
int g_calls_in_flight GUARDED_BY(g_proc_lock) = 0;
thread_local int t_callback_depth = 0;        // inside the event callback
thread_local int t_other_callback_depth = 0;  // inside another host callback

std::atomic<int32_t> g_host_context{0};
std::atomic<bool> g_several_connections{false};

bool IsProgressEvent(int32_t event) {
  return event == NConnEvent_OnTransferProgress || event == NConnEvent_OnUserResUploadProgress ||
         event == NConnEvent_OnUserResDownloadProgress;
}

}  // namespace

void SetEventProc(NConnEventProc proc) {
  platform::MutexLock hold(g_proc_lock);
  g_conn_event_proc = proc;
}

void ClearEventProcAndWait() {
  platform::MutexLock hold(g_proc_lock);
  g_conn_event_proc = nullptr;
  while (g_calls_in_flight > t_callback_depth) g_proc_idle.Wait(g_proc_lock);
}

bool InsideHostCallback() { return t_callback_depth > 0 || t_other_callback_depth > 0; }

HostCallScope::HostCallScope() { ++t_other_callback_depth; }
HostCallScope::~HostCallScope() { --t_other_callback_depth; }

void ConnPostEvent(int32_t context, int64_t userid, int32_t event, int32_t result, int64_t target,
                   const char* msg, const void* data, int32_t count, int32_t data_length) {
  NConnEventProc proc = nullptr;
  {
    platform::MutexLock hold(g_proc_lock);
    proc = g_conn_event_proc;
    if (proc != nullptr) ++g_calls_in_flight;
  }
  if (proc == nullptr) {
    LogMessage("g_conn_event_proc is NULL");
    return;
  }
  if (!IsProgressEvent(event)) {
    // The answers of a new password, of a device token and of the bound
    // phone number carry them back. The number is masked wherever it stands
    // from now on, as the numbers the host gives are.
    if (event == NConnEvent_OnMyBindPhone && msg != nullptr) common::AddSecretValue(msg);
    const bool secret = msg != nullptr && (event == 1306 || event == 1313 ||
                                           event == NConnEvent_OnMyBindPhone);
    LogMessage("ConnPostEvent  eventtype=%d result=%d target=%" PRId64
               " msg=%s  itemcount=%d  datalen=%d",
               event, result, target,
               secret ? common::MaskedValue(std::strlen(msg)).c_str()
                      : msg != nullptr ? msg : "NULL",
               count, data_length);
  }
  ++t_callback_depth;
  proc(context, userid, event, result, target, msg, data, count, data_length);
  --t_callback_depth;
  {
    platform::MutexLock hold(g_proc_lock);
    --g_calls_in_flight;
  }
  g_proc_idle.NotifyAll();
}

void SetHostContext(int32_t context, bool several_connections) {
  g_host_context = context;
  g_several_connections = several_connections;
}

int32_t HostContext() { return g_host_context.load(); }
bool SeveralConnections() { return g_several_connections.load(); }

}  // namespace talvo
