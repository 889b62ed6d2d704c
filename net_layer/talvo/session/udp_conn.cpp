// CUdpSvrConn: construction, the connection thread and the values host
// threads read.
#include "net_layer/talvo/session/udp_conn.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/text_utils.h"
#include "common/time_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "platform/clock/clock.h"
#include "platform/crash/crash.h"
#include "platform/random/random.h"

namespace talvo {

namespace {

NConnHandle NewHandle() {
  // Each session gets a distinct handle: the first is 0x10000, the next 0x10010.
  static std::atomic<uintptr_t> next{0x10000};
  return reinterpret_cast<NConnHandle>(next.fetch_add(0x10));
}

}  // namespace

CUdpSvrConn::CUdpSvrConn(CUdpSvrConnManager* owner)
    : m_owner(owner), m_handle(NewHandle()), m_timings(Timings()) {
  // RandomUint32 % 0x7FFFFFFF is 0 to 0x7FFFFFFE, so the counter starts between 1 and 0x7FFFFFFF
  // and is never 0.
  m_p2p_task_counter = platform::RandomUint32() % 0x7FFFFFFF + 1;
  m_client_key = MakeClientKey();
  m_masked_client_key.Set(m_client_key);
  m_cipher.Set(m_client_key.c_str());
  // On failure m_wake_fd is -1; Wake then does nothing and SleepUnlessStopped sleeps in 50 ms
  // steps.
  m_wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Both times start equal, so the server-time offset is 0 until m_begin_time_svr is updated.
  m_begin_time_svr = m_begin_time_local = platform::UnixTimeNow();
  m_send_udp_timeout = m_timings.resend_start_ms;
  m_send_udp_timeout_increment = m_timings.resend_increment_ms;
  m_retry_limit = m_timings.retry_limit;
  LogMessage("CUdpSvrConn Init m_begin_time_svr=%s  ", GetServerTimeText().c_str());
}

CUdpSvrConn::~CUdpSvrConn() {
  // The thread's body has returned (it holds the session until then); the
  // thread member joins the rest, or hands it to the reaper on the thread.
  RequestStop();
  ClearAllSvrPacket();
  // Closed only after RequestStop, because Wake writes to this descriptor.
  if (m_wake_fd >= 0) ::close(m_wake_fd);
}

void CUdpSvrConn::StartLogin(const char* loginid, const char* credential, int32_t login_mode,
                             NConnPassProtectProc pass_protect) {
  // The login id and credential are each cut to 199 characters.
  m_loginid = std::string(loginid != nullptr ? loginid : "").substr(0, 199);
  m_credential = std::string(credential != nullptr ? credential : "").substr(0, 199);
  m_masked_credential.Set(m_credential);
  LogMessage("CUdpSvrConn::StartLogin  loginid=%s", m_loginid.c_str());
  m_login_mode = login_mode;
  m_pass_protect = pass_protect;
  // Set last, after the other login values. Run polls this flag every 100 ms before the first
  // login.
  m_start_flag = true;
}

bool CUdpSvrConn::Start() {
  CUdpSvrConnManager* owner = m_owner;
  const bool started = m_thread.Start(
      "talvo_conn", [self = shared_from_this(), owner](std::stop_token) mutable {
        self->ThreadMain();
        self.reset();  // the session may go here, on its own thread
        owner->OnSessionThreadEnded();
      });
  if (!started) {
    LogMessage("CUdpSvrConn::Start thread not started loginid=%s", m_loginid.c_str());
    return false;
  }
  return true;
}

void CUdpSvrConn::RequestStop() {
  // exchange makes only the first call release the semaphore and wake the thread.
  if (!m_stop_flag.exchange(true)) {
    m_semaphore.Release();
    Wake();
  }
}

void CUdpSvrConn::Wake() {
  if (m_wake_fd < 0) return;
  const uint64_t one = 1;
  // Retries only on EINTR. Any other failure of the non-blocking write is ignored.
  while (::write(m_wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void CUdpSvrConn::Join() {
  LogMessage("CUdpSvrConn::~CUdpSvrConn wait thread end userid=%" PRId64, GetUserId());
  RequestStop();
  m_thread.Join();
  LogMessage("CUdpSvrConn::~CUdpSvrConn thread has end  userid=%" PRId64, GetUserId());
}

bool CUdpSvrConn::OnOwnThread() const { return m_thread.IsOwnThread(); }

void CUdpSvrConn::SetStatus(int32_t status) {
  int32_t current = m_status.load();
  // ConnStatusForceOffline is sticky: once it is stored, only another ForceOffline store succeeds.
  // On a failed compare_exchange_weak, current is reloaded and the loop tests it again.
  while (current != ConnStatusForceOffline || status == ConnStatusForceOffline) {
    if (m_status.compare_exchange_weak(current, status)) return;
  }
}

std::string CUdpSvrConn::GetSessionKey() {
  platform::MutexLock hold(m_info_lock);
  return m_session_key;
}

NConnLoginInfo CUdpSvrConn::GetLoginInfo() {
  platform::MutexLock hold(m_info_lock);
  return m_login_info;
}

int64_t CUdpSvrConn::GetServerTime() {
  platform::MutexLock hold(m_info_lock);
  // Local time plus the offset taken at sync. If the server said 1000 when local time was 990,
  // local 995 gives 1005.
  return platform::UnixTimeNow() + (m_begin_time_svr - m_begin_time_local);
}

std::string CUdpSvrConn::GetServerTimeText() {
  char text[60] = {};
  common::FormatTimeText(GetServerTime(), text, sizeof text);
  return text;
}

void CUdpSvrConn::SetOwnName(const char* name) {
  platform::MutexLock hold(m_info_lock);
  m_own_name = std::string(name != nullptr ? name : "").substr(0, 31);
}

void CUdpSvrConn::SetOwnFace(const char* face, int32_t default_face) {
  platform::MutexLock hold(m_info_lock);
  m_own_face = std::string(face != nullptr ? face : "").substr(0, 79);
  if (default_face >= 0) m_own_default_face = default_face;
}

CUdpSvrConn::OwnUser CUdpSvrConn::GetOwnUser() {
  platform::MutexLock hold(m_info_lock);
  return {m_own_name, m_own_face, m_own_default_face};
}

void CUdpSvrConn::PostEvent(int32_t event, int32_t result, int64_t target, const char* msg,
                            const void* data, int32_t count, int32_t length) {
  // After the owner is retired, no events reach the host.
  if (m_owner->Retired()) return;
  ConnPostEvent(GetHostContext(), GetUserId(), event, result, target, msg, data, count, length);
}

// ---- The connection thread ----

void CUdpSvrConn::ThreadMain() {
  // The host context is captured on the session thread before Run starts.
  m_host_context = HostContext();
  bool normal = platform::RunGuarded("talvo", GetDebugLogFolder(), [this] { Run(); },
                                     "dump-talvo-%d_%d.dmp");
  // After a crash the thread returns without calling OnSessionEnded.
  if (!normal) {
    // The session stays listed until the host destroys it; no event 8.
    LogMessage("exception occur, GetExceptionCode = %d \n", 0);
    return;
  }
  // The owner is told only when the session ended on its own, not through RequestStop.
  if (!m_stop_flag.load()) m_owner->OnSessionEnded(this);
}

void CUdpSvrConn::SleepUnlessStopped(uint32_t ms) {
  // ms rounded down to whole 50 ms steps. A stop ends the sleep at once
  // through m_wake_fd; a queued command touches it too, but waits for the
  // session loop, so the sleep goes on.
  const uint64_t until = platform::TickCount64() + ms / 50 * 50;
  for (uint64_t now = platform::TickCount64(); now < until && !ShouldDisconnect();
       now = platform::TickCount64()) {
    if (m_wake_fd < 0) {
      platform::SleepMs(uint32_t(std::min<uint64_t>(until - now, 50)));
      continue;
    }
    pollfd wake{m_wake_fd, POLLIN, 0};
    // Reading the eventfd resets its counter, so the next poll waits again instead of returning at
    // once.
    if (::poll(&wake, 1, int(until - now)) > 0) {
      uint64_t count = 0;
      while (::read(m_wake_fd, &count, sizeof count) < 0 && errno == EINTR) {
      }
    }
  }
}

bool CUdpSvrConn::WaitForWebConfig() {
  // Tries at most three times, each after a wait. The result is whether the config is present at
  // the end.
  for (int i = 0; i < 3 && !m_owner->HasDownloadWebConfig() && !ShouldDisconnect(); ++i) {
    SleepUnlessStopped(m_timings.web_config_wait_ms);
    if (!m_owner->HasDownloadWebConfig() && !ShouldDisconnect()) m_owner->DownLoadWebConfig();
  }
  return m_owner->HasDownloadWebConfig();
}

void CUdpSvrConn::Run() {
  bool first = true;
  while (!ShouldDisconnect()) {
    if (!WaitForWebConfig()) {
      LogMessage(
          "NConnListenThreadProc: Post NCONN_CMDRESULT_LOGIN_TIMEOUT: "
          "!g_UdpConnManager->HasDownloadWebConfig()");
      PostEvent(NConnEvent_OnLoginResult, NCONN_CMDRESULT_LOGIN_TIMEOUT, 0, nullptr);
      break;
    }
    if (first) {
      // The first login waits in 100 ms steps until StartLogin sets m_start_flag.
      if (!m_start_flag) {
        SleepUnlessStopped(100);
        continue;
      }
    } else {
      SleepUnlessStopped(m_timings.relogin_wait_ms);
      if (ShouldDisconnect()) break;
    }
    PostEvent(first ? NConnEvent_OnLoginStart : NConnEvent_OnReLoginStart, 0, 0,
              m_loginid.c_str());
    if (!TryConnectToLoginSvr()) {
      // A failed first connection ends the thread. A failed relogin connection is reported and
      // retried.
      if (first) {
        LogMessage("NConnListenThreadProc: Post NCONN_CMDRESULT_LOGIN_TIMEOUT: !svrconn->CreateSocket");
        if (!m_stop_flag.load())
          PostEvent(NConnEvent_OnLoginResult, NCONN_CMDRESULT_LOGIN_TIMEOUT, 0,
                    "NCONN_CMDRESULT_LOGIN_TIMEOUT");
        break;
      }
      PostEvent(NConnEvent_OnReLoginResult, NCONN_CMDRESULT_LOGIN_TIMEOUT, 0,
                "NCONN_CMDRESULT_LOGIN_TIMEOUT");
      continue;
    }
    LogMessage("NConnListenThreadProc: DoLogin begin");
    int result = DoLogin();
    NConnLoginInfo info = GetLoginInfo();
    std::string error_text;
    {
      platform::MutexLock hold(m_info_lock);
      error_text = m_error_text;
    }
    PostEvent(first ? NConnEvent_OnLoginResult : NConnEvent_OnReLoginResult, result, 0,
              error_text.c_str(), &info, 1, int32_t(sizeof info));
    LogMessage("NConnListenThreadProc: DoLogin result:%d", result);
    // Result 1 is success. A failed first login ends the thread; a relogin is retried only after a
    // timeout.
    if (result != 1) {
      if (first || result != NCONN_CMDRESULT_LOGIN_TIMEOUT) break;
      continue;
    }
    first = false;
    LogMessage("NConnListenThreadProc: DoExecute Begin");
    DoExecute();
    LogMessage("NConnListenThreadProc: DoExecute Exit: status=%d, ShouldDisconnect=%s",
               GetStatus(), ShouldDisconnect() ? "true" : "false");
    // OnDisconnect is posted only when the connection ended without a stop being requested.
    if (!ShouldDisconnect())
      PostEvent(NConnEvent_OnDisconnect, NCONN_CMDRESULT_LOGIN_TIMEOUT, 0, m_loginid.c_str());
  }
  LogMessage("NConnListenThreadProc: Exit");
  PostEvent(NConnEvent_OnConnExit, 0, 0, m_loginid.c_str());
}

}  // namespace talvo
