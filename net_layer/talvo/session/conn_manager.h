// CUdpSvrConnManager: the one connection manager of the library. It owns the
// sessions, downloads the web configuration from the host's URLs (the first
// accepted text wins), and answers every lookup of a server address or web
// page (FindUrl), the account pages of the section "apis" included.
//
// Lifetime: made by NConnInit and installed as the current manager; exports
// reach it through AcquireManager, which never blocks. Ending a manager takes
// it out first, waits until no export still holds it, then stops its
// sessions (waiting for every session thread, listed or not) and its
// downloads with no lock held.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net_layer/talvo/core/locks.h"
#include "net_layer/talvo/session/web_config.h"
#include "net_layer/talvo/talvo.h"
#include "platform/sync/mutex.h"

namespace talvo {

class CUdpSvrConn;

inline constexpr int kMaxWebConfigUrls = 20;
inline constexpr size_t kMaxWebConfigUrlLength = 99;

class CUdpSvrConnManager {
 public:
  // urls: where the web configuration is downloaded from; app_config_path:
  // appconfig.xml, whose hosts count as the system's own.
  CUdpSvrConnManager(const std::vector<std::string>& urls, const std::string& app_config_path);
  ~CUdpSvrConnManager();
  CUdpSvrConnManager(const CUdpSvrConnManager&) = delete;
  CUdpSvrConnManager& operator=(const CUdpSvrConnManager&) = delete;

  // Starts one text download per URL (in parallel).
  void DownLoadWebConfig();
  bool HasDownloadWebConfig() const { return m_accepted.load(); }
  // True when the text was accepted (it names update / pc_client_version).
  bool ParseWebUrls(const char* text);
  bool ParseClientDataFileVersion(const char* text);
  // A value of the client-data list as a copy ("" when absent); false when absent.
  bool FindClientDataValue(const char* section, const char* key, std::string& value);

  // The value, or null; owned by the manager (an accepted configuration is
  // never parsed again, so the text lives as long as the manager).
  const char* FindUrl(const char* section, const char* key);
  // The same as a copy ("" when absent).
  std::string FindUrlString(const char* section, const char* key);
  // True when url's host is one of the system's own: a host of the web
  // configuration (the URLs it is downloaded from, every URL among its
  // values, its web host and its server lists) or of appconfig.xml. Only
  // these are handed a session's userid and key.
  bool IsOwnHost(std::string_view url);
  const char* GetLoginServerAddress() { return FindUrl("app_servers", "login_server"); }
  const char* GetGateServerAddress() { return FindUrl("app_servers", "gate_server"); }

  std::shared_ptr<CUdpSvrConn> FindUdpConn(const void* handle);
  std::shared_ptr<CUdpSvrConn> FindUdpConn(int64_t userid);
  // The first session (the lost-network test of the file tasks).
  std::shared_ptr<CUdpSvrConn> FirstUdpConn();
  // A new session, listed before its thread starts. Without the
  // several-connections flag every other session ends first.
  std::shared_ptr<CUdpSvrConn> CreateNewUdpConn(const char* loginid, const char* credential,
                                                int32_t login_mode,
                                                NConnPassProtectProc pass_protect);
  // For the fuzz targets: lists a session that is never started, so that
  // the exports find it by its handle.
  void ListUdpConnForTesting(std::shared_ptr<CUdpSvrConn> conn);
  // Ends the session with that handle (every session for null). Waits for
  // the threads, except from inside the host's callback: the sessions are
  // then unlisted and told to stop, and end on their own.
  bool DestroyUdpConn(const void* handle);
  // Called by a session's thread as its last step when it ends by itself
  // (a failed first login): it is unlisted and ends on its own.
  void OnSessionEnded(CUdpSvrConn* conn);
  // The last step of a session's thread, after it has let go of its session.
  void OnSessionThreadEnded() EXCLUDES(m_threads_lock);

  void SetWebConfigUrlBad(int index);
  bool AllWebConfigUrlsBad();

  // A retired manager's sessions post no more events; it is ended later.
  void Retire();
  bool Retired() const { return m_retired.load(); }

  // Finish of one web configuration download (file-task thread).
  static void OnWebConfigDownloaded(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                                    const char* url, const char* text, void* user,
                                    const char* name);

 private:
  friend class ManagerSlot;
  struct Download {
    CUdpSvrConnManager* owner = nullptr;
    int index = 0;
    std::atomic<bool> running{false};
    std::atomic<int32_t> task_id{0};
  };

  void StopSessions(std::vector<std::shared_ptr<CUdpSvrConn>> sessions);

  // The sessions and the configuration texts.
  platform::Mutex m_conn_lock;
  std::vector<std::shared_ptr<CUdpSvrConn>> m_conns GUARDED_BY(m_conn_lock);  // creation order
  CWebConfigList m_web_config GUARDED_BY(m_conn_lock);
  CWebConfigList m_client_data_versions GUARDED_BY(m_conn_lock);
  std::vector<std::string> m_urls;
  std::vector<std::string> m_app_config_hosts;  // host names, read once by the constructor
  std::array<std::atomic<bool>, kMaxWebConfigUrls> m_url_bad{};
  std::array<Download, kMaxWebConfigUrls> m_downloads;
  // key -> full URL, filled on first use
  std::map<std::string, std::string> m_phone_urls GUARDED_BY(m_conn_lock);
  std::atomic<bool> m_accepted{false};
  std::atomic<bool> m_retired{false};
  std::atomic<bool> m_ending{false};  // being destroyed: downloads report nothing
  int m_refs = 0;  // exports holding the manager (guarded by the slot)
  platform::Mutex m_threads_lock;
  platform::CondVar m_threads_ended;  // m_session_threads fell to 0
  int m_session_threads GUARDED_BY(m_threads_lock) = 0;  // session bodies still running
};

// An export's hold on the current manager; empty when there is none.
class ManagerRef {
 public:
  ManagerRef() = default;
  explicit ManagerRef(CUdpSvrConnManager* manager) : m_manager(manager) {}
  ManagerRef(ManagerRef&& other) noexcept : m_manager(other.m_manager) { other.m_manager = nullptr; }
  ManagerRef& operator=(ManagerRef&&) = delete;
  ~ManagerRef();
  CUdpSvrConnManager* operator->() const { return m_manager; }
  CUdpSvrConnManager* get() const { return m_manager; }
  explicit operator bool() const { return m_manager != nullptr; }

 private:
  CUdpSvrConnManager* m_manager = nullptr;
};

ManagerRef AcquireManager();
// Installs a new current manager (owned from now on).
void InstallManager(CUdpSvrConnManager* manager);
// Ends the current manager and every retired one: each is taken out, the
// exports still holding it are waited for, then it is destroyed.
void EndManagers();
// Retires the current manager without waiting (from inside the callback).
void RetireCurrentManager();
// Ends the library's parts in order: the managers with their sessions,
// every file task, the threads the reaper still holds.
void ShutdownLibrary();

// The phone and account pages: path under url / host for each key of "apis".
const char* FindPhonePath(const char* key);

// The test of a lost network for the file tasks' retry policy: the first
// session is neither logging in nor logged in, or its sends per command are
// stretched beyond the retry limit.
bool IsNetworkLost();

}  // namespace talvo
