// The connection manager: logins, the session, the network service's events
// and the upload events (the web configuration: web_config_download.cpp).
#include "wirra/conn/wirra_manager.h"

#include <ctime>

#include <chrono>
#include <cstring>

#include "common/time_utils.h"
#include "wirra/comm/comm.h"
#include "wirra/fileupload/file_uploader_manager.h"
#include "wirra/login/client_account_business.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/http_download_manager.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

// The longest text taken for one field of the identify answer (result, sequence, server time),
// passed as the limit to StringListReader::Next.
constexpr size_t kIdentifyFieldMax = 39;
// Limit passed to StringListReader::Next for the reason field of a disconnect push.
constexpr size_t kDisconnectReasonMax = 19;
// Limit passed to StringListReader::Next for the message field of a disconnect push and for the
// one field of a push-waiting push.
constexpr size_t kDisconnectMessageMax = 199;

// Wall-clock seconds from std::time. ServerTimeNow and the server time offset both use it, so the
// offset cancels out against the same clock.
int64_t NowSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

// A port text as a number; 0 when absent, not numeric or out of range.
uint16_t PortNumber(const std::string& text) {
  // The range check rejects zero and negatives along with overflow: "8080" gives 8080, "65535" is
  // kept, and "65536" or "0" gives 0.
  const int64_t value = TextToInt64(text);
  return value > 0 && value <= 65535 ? static_cast<uint16_t>(value) : 0;
}

// Turns a null C string from the host into "", so logging and std::string assignment never see
// null.
const char* Text(const char* s) { return s != nullptr ? s : ""; }

// Stops and destroys every upload and download task; their threads have
// ended when it returns.
void StopTransfers() {
  // false removes every task, where StopUploadsOfReset passes true to remove only ended ones.
  // Uploads stop first, then downloads.
  FileUploaderManager::Instance().RemoveTasks(false);
  HttpDownloadManager::Instance().RemoveTasks(false);
}

}  // namespace

// Both user and token errors map to AccountError. Any code not listed, including unknown ones,
// falls to Refused.
LoginResult MapLoginResult(int32_t code) {
  switch (code) {
    case kLoginOk:
      return LoginResult_Ok;
    case kLoginUserError:
    case kLoginTokenError:
      return LoginResult_AccountError;
    case kLoginNetError:
      return LoginResult_NetError;
    case kLoginCancelled:
      return LoginResult_Canceled;
    case kLoginIdentityError:
      return LoginResult_IdentityError;
    default:
      return LoginResult_Refused;
  }
}

// The comparison is exact and case-sensitive, so "Logout" or an empty reason becomes SessionLost.
LogoutReason MapLogoutReason(std::string_view reason) {
  struct Row {
    std::string_view text;
    LogoutReason reason;
  };
  // The server's disconnect reason texts; any other is a lost session.
  static constexpr Row kRows[] = {{"logout", LogoutReason_Logout},
                                  {"someone_login", LogoutReason_SomeoneLogin},
                                  {"kick_out", LogoutReason_KickOut},
                                  {"password_modify", LogoutReason_PasswordModify}};
  for (const Row& row : kRows)
    if (row.text == reason) return row.reason;
  return LogoutReason_SessionLost;
}

std::string BuildServerAddressList(std::string_view hosts, std::string_view ports) {
  return ClientAccountBusiness::BuildAddressList(hosts, ports);
}

// Made and registered with the network service by the Library.
WirraManager::WirraManager() { WLOG(TRACE) << "WirraManager::WirraManager 20180817"; }

// The Library has stopped the logins, the kit and the transfers.
WirraManager::~WirraManager() {
  WLOG(TRACE) << "WirraManager::~WirraManager ";
  // Closes the login client's connection, if one is still open, before the members go.
  login_.close();
}

void WirraManager::Init(const std::string& config_url, const std::string& cache_path,
                        NetEventObserver* observer, const char* local_version,
                        const char* machine_info, const char* limit_identity) {
  WLOG(TRACE) << "WirraManager::Init";
  WLOG(TRACE) << "WirraManager::~Init config_url=" << config_url << " local_config_file=" << cache_path
              << " local_version=" << Text(local_version) << " machine_info=" << Text(machine_info)
              << " device_token=" << " limit_identity=" << Text(limit_identity);
  // The cache is loaded before the download starts, so an attempt can find the login server's
  // address from the last run at once. The result is ignored: an empty path or unreadable file
  // leaves the stores as they were.
  stores_.LoadCache(cache_path);
  {
    // The settings are replaced together under config_lock_, so an attempt that snapshots them in
    // LoginProc sees either the old set or the new one. The device token is cleared on every Init.
    platform::MutexLock guard(config_lock_);
    config_url_ = config_url;
    local_version_ = Text(local_version);
    machine_info_ = Text(machine_info);
    limit_identity_ = Text(limit_identity);
    device_token_.clear();
  }
  // Observer stored atomically; Post and PostTransfer read it from other threads.
  observer_.store(observer);
  {
    platform::MutexLock guard(uninit_lock_);
    // Re-arms the wait in StopUploadsOfReset after an earlier UnInit set the flag.
    uninit_ = false;
  }
  // The download starts last, once the cache, the settings and the observer are in place.
  DownloadWebConfig(config_url, WebConfigKind::kWebConfig);
}

// The three setters only store values under config_lock_. LoginProc copies them at the start of
// each attempt, so a change applies from the next attempt on.
void WirraManager::SetIdentifyKey(const std::string& public_key_hex) {
  platform::MutexLock guard(config_lock_);
  identify_key_hex_ = public_key_hex;
}

void WirraManager::SetLoginServerPin(const std::string& pin) {
  platform::MutexLock guard(config_lock_);
  login_server_pin_ = pin;
}

void WirraManager::SetLoginWait(const LoginWait& wait) {
  platform::MutexLock guard(config_lock_);
  login_wait_ = wait;
}

int64_t WirraManager::userid() const {
  platform::MutexLock guard(session_lock_);
  return session_userid_;
}

std::string WirraManager::session_token() const {
  platform::MutexLock guard(session_lock_);
  return session_token_;
}

// Local seconds plus the offset taken at the last identify. If the server reported 10:00:05 while
// local time was 10:00:00, the offset is 5 and every later reading adds 5 s.
int64_t WirraManager::ServerTimeNow() const { return NowSeconds() + server_time_offset_.load(); }

// ---- Login ----

void WirraManager::Login(const char* loginid, const char* token, int32_t token_type,
                         int32_t token_os) {
  WLOG(TRACE) << "WirraManager::Login loginid=" << Text(loginid);
  const int32_t status = login_.login_status();
  // A call during a running attempt or an established login is dropped silently; no OnLoginResult
  // is posted for it.
  if (status == kLoginStatusRunning || status == kLoginStatusLoggedIn) return;
  std::vector<platform::OwnedThread> ended;
  {
    platform::MutexLock guard(login_threads_lock_);
    // An attempt whose thread has not reached the client yet counts too:
    // two attempts on the one client would cut each other's connection.
    if (login_running_) return;
    login_running_ = true;
    login_stop_ = false;
    // Threads of earlier attempts that have ended are moved out, so the list only holds live ones.
    for (auto it = login_threads_.begin(); it != login_threads_.end();) {
      if (it->Ended()) {
        ended.push_back(std::move(*it));
        it = login_threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  ended.clear();  // joined outside the lock
  // Cleared so the first identify "ok" of this login posts OnLoginResult once.
  login_reported_.store(false);
  // After a failed attempt the web configuration is fetched again so a changed login server can be
  // picked up. The fetch is not waited on here; LoginProc polls the store for the address.
  if (status == kLoginStatusFailed) {
    std::string url;
    {
      platform::MutexLock guard(config_lock_);
      url = config_url_;
    }
    DownloadWebConfig(url, WebConfigKind::kWebConfig);
  }
  // Zero marks "no sequence yet": the first identify answer of this login stores its sequence
  // through the compare-exchange in OnLonglinkIdentifyResponse.
  server_seq_.store(0);
  {
    // The credentials are stored before the thread starts; LoginProc reads copies of them.
    platform::MutexLock guard(config_lock_);
    loginid_ = Text(loginid);
    token_ = Text(token);
    token_type_ = token_type;
    token_os_ = token_os;
  }
  platform::OwnedThread thread;
  const bool started = thread.Start("wirra-login", [this](std::stop_token) {
    WLOG(TRACE) << "ClientLoginThread begin";
    LoginProc();
    WLOG(TRACE) << "ClientLoginThread end";
    // Wakes a StopLogin that is waiting on login_wake_, so it checks the thread's end without
    // waiting out its 20 ms.
    login_wake_.NotifyAll();
  });
  platform::MutexLock guard(login_threads_lock_);
  // If the thread could not start, the running flag is cleared so a later Login can try again. No
  // event is posted.
  if (!started) {
    login_running_ = false;
    return;
  }
  login_threads_.push_back(std::move(thread));
}

void WirraManager::CancelLogin() {
  WLOG(TRACE) << "WirraManager::CancelLogin";
  login_.Cancel();
}

// Returns true when ms passed with no stop, and false once login_stop_ is set, before or during
// the wait. The loop absorbs wakeups meant for StopLogin or for ended threads. A timeout still
// answers false if a stop came at the same moment.
bool WirraManager::WaitLoginStep(int ms) {
  const auto deadline = platform::CondVar::Clock::now() + std::chrono::milliseconds(ms);
  platform::MutexLock guard(login_threads_lock_);
  while (!login_stop_) {
    if (!login_wake_.WaitUntil(login_threads_lock_, deadline)) return !login_stop_;
  }
  return false;
}

// Each exit path of LoginProc ends here, which lets Login start a new attempt.
void WirraManager::EndLoginAttempt() {
  platform::MutexLock guard(login_threads_lock_);
  login_running_ = false;
}

void WirraManager::PostLoginFailure(LoginResult result) {
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnLoginResult login_result=" << static_cast<int>(result)
                << " userid=" << 0;
    observer->OnLoginResult(result, 0);
  });
}

void WirraManager::LoginProc() {
  WLOG(TRACE) << "WirraManager::LoginProc begin";
  const int32_t status = login_.login_status();
  // Checked again because the client's state can change between Login and the moment this thread
  // runs.
  if (status == kLoginStatusRunning || status == kLoginStatusLoggedIn) {
    EndLoginAttempt();
    return;
  }

  std::string loginid, token, limit_identity, machine_info, local_version, device_token, pin;
  int32_t token_type, token_os;
  LoginWait wait;
  {
    // One snapshot under the lock, so settings changed during the attempt are not mixed with older
    // ones.
    platform::MutexLock guard(config_lock_);
    loginid = loginid_;
    token = token_;
    token_type = token_type_;
    token_os = token_os_;
    limit_identity = limit_identity_;
    machine_info = machine_info_;
    local_version = local_version_;
    device_token = device_token_;
    pin = login_server_pin_;
    wait = login_wait_;
  }

  std::string ip, port;
  int waited = 0;
  // Polls for the login server address that the cache or a running download supplies. With step_ms
  // 200 and total_ms 10000, the 50th wait brings waited to 10000 and the attempt fails with
  // NetError.
  for (;;) {
    ip = stores_.GetWebConfig("login_server", "ip");
    port = stores_.GetWebConfig("login_server", "port");
    if (!ip.empty() && !port.empty()) break;
    // A stop posts no event: the session is ending and the host asked for it.
    if (!WaitLoginStep(wait.step_ms)) {  // stopped: the session is ending
      EndLoginAttempt();
      return;
    }
    waited += wait.step_ms;
    WLOG(TRACE) << "WirraManager::LoginProc while wait_msec=" << waited << "  loginsvr_ip=" << ip
                << " loginsvr_port=" << port;
    if (waited >= wait.total_ms) {
      EndLoginAttempt();
      PostLoginFailure(LoginResult_NetError);
      return;
    }
  }
  WLOG(TRACE) << "WirraManager::LoginProc loginsvr_ip=" << ip << " loginsvr_port=" << port;
  const std::string list = BuildServerAddressList(ip, port);
  // Set before login so the exchange checks the login server's key against this pin.
  login_.SetPinnedServerKey(pin);
  const int32_t code = login_.login(list, loginid, token, token_type, token_os, limit_identity,
                                    machine_info, local_version, device_token);
  // The login server's connection is closed whatever the result; the session values are read from
  // the client afterwards.
  login_.close();
  const LoginResult result = MapLoginResult(code);
  int64_t userid = 0;
  std::string session_token;
  if (result == LoginResult_Ok) {
    // Session fields are written only on success, under session_lock_. Copies are kept for use
    // outside the lock.
    platform::MutexLock guard(session_lock_);
    session_userid_ = login_.userid();
    session_token_ = login_.session_token();
    session_key_ = login_.session_key();
    userid = session_userid_;
    session_token = session_token_;
  }
  EndLoginAttempt();
  // A failure is posted from this login thread, as the header says for OnLoginResult with userid
  // 0.
  if (result != LoginResult_Ok) {
    PostLoginFailure(result);
    return;
  }
  WLOG(TRACE) << "WirraManager::LoginProc Success";
  const std::string file_ip = stores_.GetWebConfig("file_server", "ip");
  const std::string file_port = stores_.GetWebConfig("file_server", "port");
  // The uploader gets the session token and file server list, with upload events bound to the
  // current transfer gate.
  FileUploaderManager::Instance().Init(userid, session_token,
                                       BuildServerAddressList(file_ip, file_port),
                                       UploadEventFunctions());
  const std::string gate_ip = stores_.GetWebConfig("gate_server", "ip");
  const std::string gate_port = stores_.GetWebConfig("gate_server", "port");
  const std::string api_ip = stores_.GetWebConfig("web_api", "ip");
  const std::string api_port = stores_.GetWebConfig("web_api", "port");
  {
    platform::MutexLock guard(login_threads_lock_);
    // Re-checked after the slow steps, so a StopLogin during them keeps the long link from
    // starting.
    if (login_stop_) return;  // the session ends meanwhile: no long link
  }
  // OnLoginResult Ok is not posted here; it comes from OnLonglinkIdentifyResponse once the gate
  // server accepts the link. An invalid port text reaches CommStart as 0.
  CommSetLogined("", static_cast<uint64_t>(userid));
  CommStart(gate_ip.c_str(), PortNumber(gate_port), api_ip.c_str(), PortNumber(api_port));
}

void WirraManager::StopLogin() {
  // The threads are taken out of the list under the lock, so a concurrent Login neither reaps nor
  // sees them.
  std::vector<platform::OwnedThread> threads;
  {
    platform::MutexLock guard(login_threads_lock_);
    // The stop is set before the wake-up, so WaitLoginStep and the check in LoginProc both see it.
    login_stop_ = true;
    threads.swap(login_threads_);
  }
  login_wake_.NotifyAll();
  for (platform::OwnedThread& thread : threads) {
    // Called from inside the login's own event, the thread goes to the
    // reaper as it is let go below.
    if (thread.IsOwnThread()) continue;
    // Cancel and cut until the thread has ended: a login that starts, or
    // connects, after one cut is caught by the next.
    while (!thread.Ended()) {
      login_.Cancel();
      login_.Interrupt();
      platform::MutexLock guard(login_threads_lock_);
      // Waits at most 20 ms between cuts, less when the login thread's NotifyAll arrives.
      login_wake_.WaitFor(login_threads_lock_, std::chrono::milliseconds(20));
    }
    thread.Join();
  }
}

// ---- Session ----

void WirraManager::Reset() {
  // The order matters: the long link is reset first, then any login attempt stops, then uploads
  // stop, and the session values go last.
  WLOG(TRACE) << "WirraManager::Reset ";
  login_reported_.store(false);
  CommReset();
  StopLogin();
  StopUploadsOfReset();
  EndSessionParts();
}

// StopTasks is repeated until every upload has ended, polling every 10 ms. If UnInit sets uninit_
// meanwhile, it returns early and leaves the tasks to UnInit's StopTransfers.
void WirraManager::StopUploadsOfReset() {
  FileUploaderManager& uploads = FileUploaderManager::Instance();
  for (;;) {
    uploads.StopTasks();
    if (uploads.AllEnded()) break;
    platform::MutexLock guard(uninit_lock_);
    // The NotifyAll in UnInit cuts this wait short.
    if (!uninit_) uninit_wake_.WaitFor(uninit_lock_, std::chrono::milliseconds(10));
    if (uninit_) {
      WLOG(TRACE) << "WirraManager::Reset uploads left to NetUnInit";
      return;
    }
  }
  // Only ended ones: a task made meanwhile may be inside an event.
  uploads.RemoveTasks(true);
}

// uninit_ is set first, so a Reset looping in StopUploadsOfReset gives up its uploads. Then the
// login stops, the kit is destroyed, transfers stop, and the session ends.
void WirraManager::UnInit() {
  WLOG(TRACE) << "WirraManager::UnInit";
  {
    platform::MutexLock guard(uninit_lock_);
    uninit_ = true;
  }
  uninit_wake_.NotifyAll();
  StopLogin();
  CommDestroy();
  StopTransfers();
  login_reported_.store(false);
  EndSessionParts();
}

// Shared end of Reset and UnInit: the login client is reset and the session's user id, token and
// key are cleared.
void WirraManager::EndSessionParts() {
  {
    platform::MutexLock guard(login_threads_lock_);
    // An attempt started after the stop keeps the client as it is.
    if (!login_running_) login_.Reset();
  }
  platform::MutexLock guard(session_lock_);
  session_userid_ = 0;
  session_token_.clear();
  // The key becomes a default AesCipherKey, so nothing deciphers with the old session's key.
  session_key_ = AesCipherKey();
}

uint32_t WirraManager::SendTask(uint16_t module, uint16_t cmd, const char* data, int32_t len,
                                const char* user_data, int32_t user_int) {
  WLOG(TRACE) << "WirraManager::SendTask moudle_id=" << module << " cmd_id=" << cmd
              << " user_data=" << Text(user_data);
  // Not logged in gives task id 0 and no send, as the header promises.
  if (login_.login_status() != kLoginStatusLoggedIn) {
    WLOG(INFO) << "SendTask when not logined";
    return 0;
  }
  // A null or empty body goes out unencrypted with length zero.
  if (data == nullptr || len <= 0)
    return CommSendTask(module, cmd, nullptr, 0, false, false, user_data, user_int);
  std::string cipher;
  {
    // Encrypting under session_lock_ keeps EndSessionParts from swapping the key mid-use.
    platform::MutexLock guard(session_lock_);
    ClientLogin::AesEncrypt(session_key_, std::string_view(data, static_cast<size_t>(len)), cipher);
  }
  return CommSendTask(module, cmd, cipher.data(), cipher.size(), false, false, user_data,
                      user_int);
}

std::string WirraManager::Decrypt(const char* data, size_t len) {
  std::string plain;
  // Empty result when not logged in, when data is null or when len is zero. A body that does not
  // decipher is also delivered empty to the host.
  if (login_.login_status() != kLoginStatusLoggedIn || data == nullptr || len == 0) return plain;
  platform::MutexLock guard(session_lock_);
  ClientLogin::AesDecrypt(session_key_, std::string_view(data, len), plain);
  return plain;
}

// Only logs. Called when a push-waiting notice arrives or a reconnect reports a higher server
// sequence.
void WirraManager::DownloadUnReceiveServerPush() {
  WLOG(TRACE) << "WirraManager::DownloadUnReceiveServerPush";
}

// ---- Events from the network service ----

void WirraManager::OnTaskResponse(uint32_t taskid, uint16_t module, uint16_t cmd,
                                  const char* data, size_t len, const std::string& user_data,
                                  int32_t user_int) {
  WLOG(TRACE) << "WirraManager::OnTaskResponse taskid=" << taskid << " moudle_id=" << module
              << " cmd_id=" << cmd << " datalen=" << len << " user_data=" << user_data;
  const std::string plain = Decrypt(data, len);
  // Replies of the base command group belong to the library and never reach the host. Only noop is
  // expected; others are logged.
  if (module == kWirraCmdGroupBase) {
    if (cmd != kWirraCmdNoop)
      WLOG(ERROR) << "WirraManager::OnTaskResponse  kWirraCmdGroupBase and cmd_id=" << cmd;
    return;
  }
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnTaskResponse taskid=" << taskid << " moudle_id=" << module
                << " cmd_id=" << cmd << " datalen=" << plain.size();
    observer->OnTaskResponse(static_cast<int>(taskid), module, cmd, plain.data(),
                             static_cast<int>(plain.size()), user_data.c_str(), user_int);
  });
}

void WirraManager::OnTaskFail(uint32_t taskid, uint16_t module, uint16_t cmd, int err_type,
                              int err_code, const std::string& user_data, int32_t user_int) {
  WLOG(TRACE) << "WirraManager::OnTaskFail taskid=" << taskid << " moudle_id=" << module
              << " cmd_id=" << cmd << " err_type=" << err_type << " err_code=" << err_code;
  // Failures of base-group tasks are dropped without logging them as errors.
  if (module == kWirraCmdGroupBase) return;
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnTaskFail taskid=" << taskid << " moudle_id=" << module
                << " cmd_id=" << cmd << " err_type=" << err_type << " err_code=" << err_code;
    observer->OnTaskFail(static_cast<int>(taskid), module, cmd, err_type, err_code,
                         user_data.c_str(), user_int);
  });
}

void WirraManager::OnHttpTaskResponse(uint32_t taskid, const std::string& host,
                                      const std::string& cgi, const char* data, size_t len,
                                      const std::string& user_data, int32_t user_int) {
  WLOG(TRACE) << "WirraManager::OnHttpTaskResponse taskid=" << taskid << " host=" << host
              << " cgi=" << cgi << " datalen=" << len;
  // Short-link bodies pass through as received, with no session deciphering.
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnHttpTaskResponse taskid=" << taskid << " host=" << host
                << " cgi=" << cgi << " resp_data=" << static_cast<const void*>(data);
    observer->OnHttpTaskResponse(static_cast<int>(taskid), host.c_str(), cgi.c_str(), data,
                                 static_cast<int>(len), user_data.c_str(), user_int);
  });
}

void WirraManager::OnHttpTaskFail(uint32_t taskid, const std::string& host,
                                  const std::string& cgi, int err_type, int err_code,
                                  const std::string& user_data, int32_t user_int) {
  WLOG(TRACE) << "WirraManager::OnHttpTaskFail taskid=" << taskid << " host=" << host
              << " cgi=" << cgi << " err_type=" << err_type << " err_code=" << err_code;
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnHttpTaskFail taskid=" << taskid << " host=" << host
                << " cgi=" << cgi << " err_type=" << err_type << " err_code=" << err_code;
    observer->OnHttpTaskFail(static_cast<int>(taskid), host.c_str(), cgi.c_str(), err_type,
                             err_code, user_data.c_str(), user_int);
  });
}

void WirraManager::OnNetworkStatusChange(int status) {
  WLOG(TRACE) << "WirraManager::OnNetworkStatusChange longlink_status=" << status;
  // The status is stored before the event, so NetGetNetworkStatus already agrees when the host
  // handles it.
  network_status_.store(status);
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnNetworkStatusChange net_status_=" << status;
    observer->OnNetworkStatusChange(static_cast<NetworkStatus>(status));
  });
}

// Builds a string list of the decimal user id and the session token, such as {"12345", token}. It
// RSA-OAEP encrypts the list with identify_key_hex_. Not logged in, a list over 1024 bytes (n is
// 0), a failed encryption or empty output each leave out empty and return false.
bool WirraManager::GetLonglinkIdentifyCheckBuffer(std::string& out) {
  out.clear();
  if (login_.login_status() != kLoginStatusLoggedIn) return false;
  int64_t userid;
  std::string token;
  {
    platform::MutexLock guard(session_lock_);
    userid = session_userid_;
    token = session_token_;
  }
  std::string key;
  {
    platform::MutexLock guard(config_lock_);
    key = identify_key_hex_;
  }
  uint8_t plain[1024];
  const std::string id_text = std::to_string(userid);
  const uint32_t n = WriteStringList({id_text, token}, plain, sizeof plain);
  if (n == 0 ||
      !RsaOaepEncrypt(out, key, std::string_view(reinterpret_cast<const char*>(plain), n)) ||
      out.empty()) {
    out.clear();
    WLOG(ERROR) << "WirraManager::GetLonglinkIdentifyCheckBuffer rsa encrypt error";
    return false;
  }
  return true;
}

// Every path returns true, including ignored answers.
bool WirraManager::OnLonglinkIdentifyResponse(const char* data, size_t len,
                                              uint64_t /*connection*/) {
  StringListReader reader(std::string_view(data, len));
  const std::string result = reader.Next(kIdentifyFieldMax);
  const std::string server_seq = reader.Next(kIdentifyFieldMax);
  const std::string server_time = reader.Next(kIdentifyFieldMax);
  WLOG(TRACE) << "WirraManager::OnLonglinkIdentifyResponse result=" << result
              << " server_seq=" << server_seq << " server_time=" << server_time;
  // The answer of a link that outlived its session (a kick handled first)
  // reports nothing.
  if (result != kReplyOk || login_.login_status() != kLoginStatusLoggedIn) return true;
  // The offset is server time minus local time: a server at 10:00:05 against a local 10:00:00
  // gives 5.
  server_time_offset_.store(common::ParseDateTimeText(server_time.c_str()) - NowSeconds());
  const int64_t seq = TextToInt64(server_seq);
  int64_t stored = 0;
  // The first answer after Login finds 0 and stores its sequence without fetching. Later answers,
  // as after a reconnect, only compare: stored 40 and reported 42 triggers the fetch, but 40 stays
  // stored. A first sequence of 0 leaves the slot at 0.
  if (!server_seq_.compare_exchange_strong(stored, seq) && seq > stored)
    DownloadUnReceiveServerPush();
  // The exchange posts one OnLoginResult Ok per login, however often the link reconnects and
  // identifies again. Login, Reset and UnInit clear the flag.
  if (!login_reported_.exchange(true)) {
    const int64_t id = userid();
    Post([&](NetEventObserver* observer) {
      WLOG(TRACE) << "PostNetEvent: OnLoginResult Success userid=" << id;
      observer->OnLoginResult(LoginResult_Ok, id);
    });
  }
  return true;
}

void WirraManager::OnServerPush(uint16_t module, uint16_t cmd, const char* data, size_t len,
                                const netkit::PacketOrigin& /*origin*/) {
  WLOG(TRACE) << "OnServerPush moudle_id=" << module << " cmd_id=" << cmd;
  // Base-group pushes are handled inside the library and never forwarded.
  if (module == kWirraCmdGroupBase) {
    StringListReader reader(std::string_view(data, len));
    if (cmd == kWirraCmdDisconnect) {
      const std::string reason = reader.Next(kDisconnectReasonMax);
      const std::string message = reader.Next(kDisconnectMessageMax);
      WLOG(TRACE) << "OnServerPush Disconnect reason=" << reason << " msg=" << message;
      const LogoutReason code = MapLogoutReason(reason);
      // The reset runs before OnLogOut is posted, as the header's description of OnLogOut says.
      Reset();
      Post([&](NetEventObserver* observer) {
        WLOG(TRACE) << "PostNetEvent: OnLogOut reason=" << static_cast<int>(code);
        observer->OnLogOut(code);
      });
    } else if (cmd == kWirraCmdPushWaiting) {
      // The field is read and discarded.
      reader.Next(kDisconnectMessageMax);
      DownloadUnReceiveServerPush();
    } else {
      WLOG(ERROR) << "OnServerPush unknown kWirraCmdGroupBase push dropped cmd_id=" << cmd;
    }
    return;
  }
  // Other pushes are deciphered with the session key; the body is empty when not logged in.
  const std::string plain = Decrypt(data, len);
  Post([&](NetEventObserver* observer) {
    WLOG(TRACE) << "PostNetEvent: OnServerPush moudle_id=" << module << " cmd_id=" << cmd
                << " datalen=" << len;
    observer->OnServerPush(module, cmd, plain.data(), static_cast<int>(plain.size()));
  });
}

}  // namespace wirra

// ---- Upload events ----

namespace wirra {

// Each callback holds a share of the gate taken here. Events of the tasks started with these
// callbacks therefore pass or stop at this login's gate, not at one taken later.
UploadEvents WirraManager::UploadEventFunctions() {
  // The gate of the transfers begun now: the tasks of this login.
  const std::shared_ptr<EventGate> gate = TransferEventGate();
  UploadEvents events;
  events.begin_file = [this, gate](int32_t taskid, int32_t state, const std::string& text,
                                   int32_t user_value, const std::string& userdata,
                                   const UploadFileInfo& info) {
    WLOG(TRACE) << "OnFileUploadEvent_BeginFile taskid=" << taskid << " state=" << state
                << " text=" << text << " filename=" << info.name << " filesize=" << info.filesize
                << " user_data=" << userdata << " user_value=" << user_value;
    PostTransfer(*gate, [&](NetEventObserver* observer) {
      observer->OnUploadBeginFile(taskid, info.name.c_str(), info.filesize, userdata.c_str(),
                                  user_value);
    });
  };
  events.end_file = [this, gate](int32_t taskid, bool ok, const std::string& error,
                                 int32_t user_value, const std::string& userdata,
                                 const UploadFileInfo& info) {
    WLOG(TRACE) << "OnFileUploadEvent_EndFile taskid=" << taskid << " ok=" << (ok ? 1 : 0)
                << " error=" << error << " filename=" << info.name << " fileid=" << info.fileid
                << " user_data=" << userdata << " user_value=" << user_value;
    PostTransfer(*gate, [&](NetEventObserver* observer) {
      if (ok) {
        // The numeric file id reaches the host as decimal text.
        const std::string fileid = std::to_string(info.fileid);
        observer->OnUploadEndFile(taskid, info.name.c_str(), fileid.c_str(), userdata.c_str(),
                                  user_value);
      } else {
        observer->OnUploadEndFileFail(taskid, info.name.c_str(), error.c_str(),
                                      userdata.c_str(), user_value);
      }
    });
  };
  events.work = [this, gate](int32_t taskid, int64_t filesize, int64_t uploaded,
                             int32_t user_value, const std::string& userdata,
                             const std::string& filename) {
    WLOG(TRACE) << "OnFileUploadEvent_Work taskid=" << taskid << " filename=" << filename
                << " filesize=" << filesize << " uploaded=" << uploaded;
    PostTransfer(*gate, [&](NetEventObserver* observer) {
      observer->OnUploadWork(taskid, filename.c_str(), filesize, uploaded, userdata.c_str(),
                             user_value);
    });
  };
  events.all_finish = [this, gate](int32_t taskid, bool all_ok, const std::string& error,
                                   int32_t user_value, const std::string& userdata,
                                   const std::vector<UploadFileInfo>& files) {
    // File ids are joined with ";": ids 7, 9 and 12 give "7;9;12", and no files gives "".
    std::string list;
    for (const UploadFileInfo& file : files)
      list += (list.empty() ? "" : ";") + std::to_string(file.fileid);
    WLOG(TRACE) << "OnFileUploadEvent_AllFinish taskid=" << taskid << " all_ok=" << (all_ok ? 1 : 0)
                << " error=" << error << " file_resid_list=" << list
                << " user_data=" << userdata << " user_value=" << user_value;
    PostTransfer(*gate, [&](NetEventObserver* observer) {
      observer->OnUploadAllFinish(taskid, all_ok, list.c_str(), userdata.c_str(), user_value);
    });
  };
  return events;
}

}  // namespace wirra
