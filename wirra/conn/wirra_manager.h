// WirraManager: the library's one connection manager. It owns the login
// client, the web-configuration stores, the host's observer and the session:
// it fetches and applies the web configuration, runs each login on a thread
// of its own, starts the long link after a login, answers the link's identify
// question and reads its answer, turns the network service's reports into
// host events (deciphering replies and pushes with the session key,
// enciphering outgoing bodies), and ends the session on the server's
// disconnect push.
//
// Host events 0 to 8 pass the event gate, the upload and download events
// the transfer gate they began under; none runs under a lock of ours. A
// reset stops the uploads (they belong to the session), NetUnInit the
// uploads and the downloads; no event of what they stopped follows them,
// while transfers begun after NetUnInit report as before. A reset runs on
// the kit's thread, which NetUnInit joins: it stops waiting for the upload
// threads once NetUnInit begins (the host may call it from inside a transfer
// event) and leaves them to NetUnInit.
// The login threads belong to the manager: StopLogin cancels and joins them.
// One login attempt runs at a time; the login client belongs to it while it
// runs (below).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/thread/owned_thread.h"
#include "wirra/comm/comm_observer.h"
#include "wirra/conn/event_gate.h"
#include "wirra/conn/web_config_stores.h"
#include "wirra/conn/wirra.h"
#include "wirra/fileupload/upload_types.h"
#include "wirra/login/client_login.h"
#include "wirra/utils/aes_cipher_key.h"

namespace wirra {

// The library's own command group on the long link.
inline constexpr uint16_t kWirraCmdGroupBase = 0;
inline constexpr uint16_t kWirraCmdLogout = 9;
inline constexpr uint16_t kWirraCmdNoop = 10;
inline constexpr uint16_t kWirraCmdPushWaiting = 254;
inline constexpr uint16_t kWirraCmdDisconnect = 255;

// ClientLogin result code -> LoginResult.
LoginResult MapLoginResult(int32_t code);
// Disconnect reason text -> LogoutReason.
LogoutReason MapLogoutReason(std::string_view reason);
// "h1:p1;h1:p2;h2:p1;..." (hosts cut to 79 bytes, ports to 39, empty ones skipped).
std::string BuildServerAddressList(std::string_view hosts, std::string_view ports);
// True once a section line and a pair line were seen, false at the first
// line holding '<' or '>' (an HTML page) and for a text without both.
bool IsValidWebConfigText(std::string_view text);

class WirraManager final : public CommObserver {
 public:
  // The Library's manager.
  static WirraManager& Instance();

  // How long the login thread waits for the login server's address, in
  // steps (tests shorten it).
  struct LoginWait {
    int step_ms = 500;
    int total_ms = 3000;
  };

  void Init(const std::string& config_url, const std::string& cache_path,
            NetEventObserver* observer, const char* local_version, const char* machine_info,
            const char* limit_identity) EXCLUDES(config_lock_, uninit_lock_);
  void SetIdentifyKey(const std::string& public_key_hex) EXCLUDES(config_lock_);
  // Empty: any login-server key is taken. Logins started from now on use it.
  void SetLoginServerPin(const std::string& pin) EXCLUDES(config_lock_);
  void SetLoginWait(const LoginWait& wait) EXCLUDES(config_lock_);

  // Starts a login thread, unless a login attempt runs or the session is up.
  void Login(const char* loginid, const char* token, int32_t token_type, int32_t token_os)
      EXCLUDES(config_lock_, login_threads_lock_);
  void CancelLogin();
  // Ends the session: the long link and its tasks, the login threads, the
  // uploads; a new session key. Downloads carry no session and go on.
  void Reset() EXCLUDES(login_threads_lock_, session_lock_, uninit_lock_);
  // Cancels the running logins, cuts their connection and joins them (not
  // the calling thread's own).
  void StopLogin() EXCLUDES(login_threads_lock_);
  // NetUnInit after the event gate closed: the login threads, the kit, the
  // uploads and downloads stop, and the session ends.
  void UnInit() EXCLUDES(login_threads_lock_, session_lock_, uninit_lock_);

  // The kind of a web-configuration download; its name is the text the
  // log lines show ("web_config", "web_urls", "web_api").
  enum class WebConfigKind { kWebConfig, kWebUrls, kWebApi };
  static std::string_view WebConfigKindName(WebConfigKind kind);
  void DownloadWebConfig(const std::string& url, WebConfigKind kind);
  void OnDownloadWebConfig(const std::string& text, WebConfigKind kind) EXCLUDES(config_lock_);
  uint32_t SendTask(uint16_t module, uint16_t cmd, const char* data, int32_t len,
                    const char* user_data, int32_t user_int) EXCLUDES(session_lock_);
  void DownloadUnReceiveServerPush();
  // The upload event functions: each forwards its event to the host.
  UploadEvents UploadEventFunctions();

  // CommObserver.
  void OnTaskResponse(uint32_t taskid, uint16_t module, uint16_t cmd, const char* data, size_t len,
                      const std::string& user_data, int32_t user_int) override;
  void OnTaskFail(uint32_t taskid, uint16_t module, uint16_t cmd, int err_type, int err_code,
                  const std::string& user_data, int32_t user_int) override;
  void OnHttpTaskResponse(uint32_t taskid, const std::string& host, const std::string& cgi,
                          const char* data, size_t len, const std::string& user_data,
                          int32_t user_int) override;
  void OnHttpTaskFail(uint32_t taskid, const std::string& host, const std::string& cgi,
                      int err_type, int err_code, const std::string& user_data,
                      int32_t user_int) override;
  void OnServerPush(uint16_t module, uint16_t cmd, const char* data, size_t len,
                    const netkit::PacketOrigin& origin) override;
  bool GetLonglinkIdentifyCheckBuffer(std::string& out) override
      EXCLUDES(session_lock_, config_lock_);
  bool OnLonglinkIdentifyResponse(const char* data, size_t len, uint64_t connection) override;
  void OnNetworkStatusChange(int status) override;

  int32_t login_status() const { return login_.login_status(); }
  int64_t userid() const EXCLUDES(session_lock_);
  std::string session_token() const EXCLUDES(session_lock_);
  int network_status() const { return network_status_.load(); }
  // Server time now: the last "ok" identify's time plus what passed since.
  int64_t ServerTimeNow() const;
  WebConfigStores& stores() { return stores_; }
  NetEventObserver* observer() const { return observer_.load(); }

 private:
  friend class Library;
  friend struct std::default_delete<WirraManager>;
  WirraManager();
  ~WirraManager();
  WirraManager(const WirraManager&) = delete;
  WirraManager& operator=(const WirraManager&) = delete;

  void LoginProc() EXCLUDES(config_lock_, login_threads_lock_, session_lock_);
  // Waits one step for the login server's address; false when stopped.
  bool WaitLoginStep(int ms) EXCLUDES(login_threads_lock_);
  // The login attempt is over: another may start (the thread may still post
  // its result).
  void EndLoginAttempt() EXCLUDES(login_threads_lock_);
  void PostLoginFailure(LoginResult result);
  // Runs call(observer) through the event gate; false when it did not run.
  template <typename Call>
  bool Post(Call&& call);
  // The same through a transfer gate.
  template <typename Call>
  bool PostTransfer(EventGate& gate, Call&& call);
  std::string Decrypt(const char* data, size_t len) EXCLUDES(session_lock_);
  void EndSessionParts() EXCLUDES(login_threads_lock_, session_lock_);
  // The uploads' stop for a reset: waits for their threads, unless
  // NetUnInit begins meanwhile.
  void StopUploadsOfReset() EXCLUDES(uninit_lock_);

  std::atomic<NetEventObserver*> observer_{nullptr};
  // The login client. It belongs to the login attempt's thread while the
  // attempt runs (login_running_); otherwise it changes only under
  // login_threads_lock_ (its Reset). login_status, Cancel and Interrupt are
  // safe from any thread.
  ClientLogin login_;
  WebConfigStores stores_;
  std::atomic<int> network_status_{0};
  std::atomic<bool> login_reported_{false};

  mutable platform::Mutex config_lock_;
  std::string config_url_ GUARDED_BY(config_lock_);
  std::string loginid_ GUARDED_BY(config_lock_);
  std::string token_ GUARDED_BY(config_lock_);
  int32_t token_type_ GUARDED_BY(config_lock_) = 0;
  int32_t token_os_ GUARDED_BY(config_lock_) = 0;
  std::string limit_identity_ GUARDED_BY(config_lock_);
  std::string local_version_ GUARDED_BY(config_lock_);
  std::string machine_info_ GUARDED_BY(config_lock_);
  std::string device_token_ GUARDED_BY(config_lock_);  // always empty
  std::string identify_key_hex_ GUARDED_BY(config_lock_);
  std::string login_server_pin_ GUARDED_BY(config_lock_);
  LoginWait login_wait_ GUARDED_BY(config_lock_);

  // The session as the long link and the ciphers see it: the login thread
  // sets it from the client once logged in, a reset clears it.
  mutable platform::Mutex session_lock_;
  int64_t session_userid_ GUARDED_BY(session_lock_) = 0;
  std::string session_token_ GUARDED_BY(session_lock_);
  AesCipherKey session_key_ GUARDED_BY(session_lock_);

  std::atomic<int64_t> server_seq_{0};
  // The last "ok" identify's server time less the local time it came at, in
  // seconds: one value, so that no reader sees half of an update.
  std::atomic<int64_t> server_time_offset_{0};

  platform::Mutex uninit_lock_;
  platform::CondVar uninit_wake_;
  bool uninit_ GUARDED_BY(uninit_lock_) = false;  // from the start of NetUnInit to the next NetInit

  platform::Mutex login_threads_lock_;
  platform::CondVar login_wake_;
  std::vector<platform::OwnedThread> login_threads_ GUARDED_BY(login_threads_lock_);
  bool login_stop_ GUARDED_BY(login_threads_lock_) = false;
  bool login_running_ GUARDED_BY(login_threads_lock_) = false;  // an attempt runs
};

// Post and PostTransfer, for both files of the manager.
template <typename Call>
bool WirraManager::Post(Call&& call) {
  NetEventObserver* observer = observer_.load();
  if (observer == nullptr) return false;
  return PostNetEventGate().Pass([&] { call(observer); });
}

template <typename Call>
bool WirraManager::PostTransfer(EventGate& gate, Call&& call) {
  NetEventObserver* observer = observer_.load();
  if (observer == nullptr) return false;
  return gate.Pass([&] { call(observer); });
}

}  // namespace wirra
