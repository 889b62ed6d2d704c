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
// the transfer gate; none runs under a lock of ours. A reset stops the
// uploads (they belong to the session), NetUnInit the uploads and the
// downloads; no event of what they stopped follows them. A reset runs on
// the kit's thread, which NetUnInit joins: it stops waiting for the upload
// threads once NetUnInit begins (the host may call it from inside a transfer
// event) and leaves them to NetUnInit.
// The login threads belong to the manager: StopLogin cancels and joins them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wirra/comm/comm_observer.h"
#include "wirra/conn/event_gate.h"
#include "wirra/conn/web_config_stores.h"
#include "wirra/conn/wirra.h"
#include "wirra/fileupload/upload_types.h"
#include "wirra/login/client_login.h"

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
  static WirraManager& Instance();

  // How long the login thread waits for the login server's address, in
  // steps (tests shorten it).
  struct LoginWait {
    int step_ms = 500;
    int total_ms = 3000;
  };

  void Init(const std::string& config_url, const std::string& cache_path,
            NetEventObserver* observer, const char* local_version, const char* machine_info,
            const char* limit_identity);
  void SetIdentifyKey(const std::string& public_key_hex);
  // Empty: any login-server key is taken.
  void SetLoginServerPin(const std::string& pin);
  void SetLoginWait(const LoginWait& wait);

  void Login(const char* loginid, const char* token, int32_t token_type, int32_t token_os);
  void CancelLogin();
  // Ends the session: the long link and its tasks, the login threads, the
  // uploads; a new session key. Downloads carry no session and go on.
  void Reset();
  // Cancels the running logins, cuts their connection and joins them (not
  // the calling thread's own).
  void StopLogin();
  // NetUnInit after the event gate closed: the login threads, the kit, the
  // uploads and downloads stop, and the session ends.
  void UnInit();

  void DownloadWebConfig(const std::string& url, const std::string& download_type);
  void OnDownloadWebConfig(const std::string& text, const std::string& download_type);
  uint32_t SendTask(uint16_t module, uint16_t cmd, const char* data, int32_t len,
                    const char* user_data, int32_t user_int);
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
  bool GetLonglinkIdentifyCheckBuffer(std::string& out) override;
  bool OnLonglinkIdentifyResponse(const char* data, size_t len, uint64_t connection) override;
  void OnNetworkStatusChange(int status) override;

  int32_t login_status() const { return login_.login_status(); }
  int64_t userid() const;
  std::string session_token() const;
  int network_status() const { return network_status_.load(); }
  // Server time now: the last "ok" identify's time plus what passed since.
  int64_t ServerTimeNow() const;
  WebConfigStores& stores() { return stores_; }
  NetEventObserver* observer() const { return observer_.load(); }

 private:
  WirraManager();
  ~WirraManager();
  WirraManager(const WirraManager&) = delete;
  WirraManager& operator=(const WirraManager&) = delete;

  struct LoginThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void LoginProc();
  // Waits one step for the login server's address; false when stopped.
  bool WaitLoginStep(int ms);
  void PostLoginFailure(LoginResult result);
  // Runs call(observer) through the event gate; false when it did not run.
  template <typename Call>
  bool Post(Call&& call);
  // The same through the transfer gate.
  template <typename Call>
  bool PostTransfer(Call&& call);
  // Joins the login threads that have ended.
  void ReapLoginThreads();
  std::string Decrypt(const char* data, size_t len);
  void EndSessionParts();
  // The uploads' stop for a reset: waits for their threads, unless
  // NetUnInit begins meanwhile.
  void StopUploadsOfReset();

  std::atomic<NetEventObserver*> observer_{nullptr};
  ClientLogin login_;
  WebConfigStores stores_;
  std::atomic<int> network_status_{0};
  std::atomic<bool> login_reported_{false};

  mutable std::mutex config_lock_;  // the texts below
  std::string config_url_;
  std::string loginid_;
  std::string token_;
  int32_t token_type_ = 0;
  int32_t token_os_ = 0;
  std::string limit_identity_;
  std::string local_version_;
  std::string machine_info_;
  std::string device_token_;  // always empty
  std::string identify_key_hex_;
  LoginWait login_wait_;

  // The session as the long link and the ciphers see it; the login thread
  // sets it, a reset clears it.
  mutable std::mutex session_lock_;
  int64_t session_userid_ = 0;
  std::string session_token_;

  std::atomic<int64_t> server_seq_{0};
  std::atomic<int64_t> server_time_{0};
  std::atomic<int64_t> server_time_taken_{0};

  std::mutex uninit_lock_;  // uninit_
  std::condition_variable uninit_wake_;
  bool uninit_ = false;  // from the start of NetUnInit to the next NetInit

  std::mutex login_threads_lock_;  // login_threads_, login_stop_
  std::condition_variable login_wake_;
  std::vector<LoginThread> login_threads_;
  bool login_stop_ = false;
};

}  // namespace wirra
