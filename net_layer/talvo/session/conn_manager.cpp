// CUdpSvrConnManager, the current-manager slot and the phone page table.
#include "net_layer/talvo/session/conn_manager.h"

#include <cinttypes>
#include <cstring>

#include "common/app_config_hosts.h"
#include "common/url_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "platform/text/text.h"
#include "platform/thread/owned_thread.h"

namespace talvo {

namespace {

// Maps a key of the "apis" section to the path that FindUrl appends to the configured web host.
struct PhonePath {
  const char* key;
  const char* path;
};

const PhonePath kPhonePaths[] = {
    {"check_mobile_phone_available", "/marlo/index.php/api/Phone/phoneregister.html"},
    {"vertify_checkcode", "/marlo/index.php/api/Phone/testcode.html"},
    {"send_checkcode_to_mobilephone", "/marlo/index.php/api/Phone/sendcode.html"},
    {"regist_new_user", "/marlo/index.php/api/Phone/registersubmit.html"},
    {"bind_mobile_phone", "/marlo/index.php/api/Phone/binding.html"},
    {"modify_password", "/marlo/index.php/api/Phone/modifypassword.html"},
};

}  // namespace

// A linear strcmp scan of the table; a null or unknown key gives null.
const char* FindPhonePath(const char* key) {
  if (key == nullptr) return nullptr;
  for (const PhonePath& entry : kPhonePaths)
    if (std::strcmp(entry.key, key) == 0) return entry.path;
  return nullptr;
}

// ---- The current manager ----

class ManagerSlot {
 public:
  // The slot is a member of Library, so it is made on first use together with it.
  static ManagerSlot& Get();

  // Counting the hold under the lock keeps EndAll from deleting this manager while an export uses
  // it. Returns null, without waiting, when no manager is installed.
  CUdpSvrConnManager* Acquire() {
    platform::MutexLock hold(m_lock);
    if (m_current != nullptr) ++m_current->m_refs;
    return m_current;
  }
  // The manager must have come from Acquire. The count drops under the lock, and the wake-up comes
  // after it is released, so an EndAll waiting in Held rechecks its list.
  void Release(CUdpSvrConnManager* manager) {
    {
      platform::MutexLock hold(m_lock);
      --manager->m_refs;
    }
    m_idle.NotifyAll();
  }
  // The previous manager is not destroyed here. It joins the retired list, and only EndAll deletes
  // it.
  void Install(CUdpSvrConnManager* manager) {
    platform::MutexLock hold(m_lock);
    if (m_current != nullptr) m_retired.push_back(m_current);
    m_current = manager;
  }
  // The manager is taken out under the lock, but Retire runs after the lock is released. Retire
  // only asks the sessions to stop, and the manager stays alive in m_retired until EndAll.
  void RetireCurrent() {
    CUdpSvrConnManager* manager = nullptr;
    {
      platform::MutexLock hold(m_lock);
      manager = m_current;
      m_current = nullptr;
      if (manager != nullptr) m_retired.push_back(manager);
    }
    if (manager != nullptr) manager->Retire();
  }
  // Takes every manager out, waits for the exports holding them, destroys them.
  void EndAll() {
    std::vector<CUdpSvrConnManager*> ending;
    {
      platform::MutexLock hold(m_lock);
      if (m_current != nullptr) m_retired.push_back(m_current);
      m_current = nullptr;
      // Moves every retired manager into the local list, so a manager installed later is not part
      // of this round.
      ending.swap(m_retired);
      while (Held(ending)) m_idle.Wait(m_lock);
    }
    // Deletion happens outside the lock. The destructor joins session threads and waits for
    // downloads, and Acquire and Release would otherwise be blocked all that time.
    for (CUdpSvrConnManager* manager : ending) delete manager;
  }

  // A second EndAll, after Shutdown, finds both lists empty and does nothing.
  ~ManagerSlot() { EndAll(); }

 private:
  // An export still holds one of them.
  bool Held(const std::vector<CUdpSvrConnManager*>& managers) REQUIRES(m_lock) {
    // True while any manager in the list has a nonzero hold count.
    for (CUdpSvrConnManager* m : managers)
      if (m->m_refs > 0) return true;
    return false;
  }

  platform::Mutex m_lock;
  platform::CondVar m_idle;  // an export let go of a manager
  // Null before the first Install and after RetireCurrent or EndAll.
  CUdpSvrConnManager* m_current GUARDED_BY(m_lock) = nullptr;
  // Managers out of service but not yet deleted, because exports may still hold them.
  std::vector<CUdpSvrConnManager*> m_retired GUARDED_BY(m_lock);
};

// ---- The library's owner ----

// The one owner of the library's process-wide parts, made on first use.
// Shutdown ends them in order; unloading the library runs it too.
class Library {
 public:
  // A function-local static: it is built on the first call and destroyed at process exit.
  static Library& Get() {
    static Library library;
    return library;
  }
  // Shutdown may already have run through ShutdownLibrary. Running it again finds no managers
  // left.
  ~Library() { Shutdown(); }

  ManagerSlot& Managers() { return m_managers; }
  CFileTaskManager& FileTasks() { return m_file_tasks; }

  void Shutdown() {
    // 1. The connection managers: their sessions (threads joined) and their
    //    web-configuration downloads, which run as file tasks.
    m_managers.EndAll();
    // 2. Every other file task, waiting for its thread.
    m_file_tasks.DestroyTaskAndWait(0);
    // 3. The threads that ended after their owner went (the reaper's).
    platform::JoinAdoptedThreads();
  }

 private:
  // Declared in the order they are made; the managers go before the file
  // tasks their downloads use.
  CFileTaskManager m_file_tasks{&FileTaskRetryPolicy};
  // Members are destroyed in reverse declaration order, so the managers end before the file task
  // manager their downloads use.
  ManagerSlot m_managers;
};

ManagerSlot& ManagerSlot::Get() { return Library::Get().Managers(); }

CFileTaskManager* GetFileTaskManager() { return &Library::Get().FileTasks(); }

void ShutdownLibrary() { Library::Get().Shutdown(); }

// Only a ref that holds a manager releases one; a moved-from or empty ref holds null.
ManagerRef::~ManagerRef() {
  if (m_manager != nullptr) ManagerSlot::Get().Release(m_manager);
}

ManagerRef AcquireManager() { return ManagerRef(ManagerSlot::Get().Acquire()); }
void InstallManager(CUdpSvrConnManager* manager) { ManagerSlot::Get().Install(manager); }
void EndManagers() { ManagerSlot::Get().EndAll(); }
void RetireCurrentManager() { ManagerSlot::Get().RetireCurrent(); }

// Counts as not lost when there is no manager or no session, or when the first session is idle or
// logging in. A connected session counts as lost only when its retry limit is above
// Timings().retry_limit. Every other status counts as lost.
bool IsNetworkLost() {
  ManagerRef manager = AcquireManager();
  if (!manager) return false;
  std::shared_ptr<CUdpSvrConn> first = manager->FirstUdpConn();
  if (!first) return false;
  int32_t status = first->GetStatus();
  if (status == ConnStatusIdle || status == ConnStatusLogin) return false;
  if (status == ConnStatusConnected) return first->GetRetryLimit() > Timings().retry_limit;
  return true;
}

// ---- CUdpSvrConnManager ----

CUdpSvrConnManager::CUdpSvrConnManager(const std::vector<std::string>& urls,
                                       const std::string& app_config_path) {
  LogMessage("CUdpSvrConnManager::CUdpSvrConnManager");
  for (const std::string& url : urls) {
    // URLs beyond kMaxWebConfigUrls are dropped, so every index of m_urls fits m_downloads and
    // m_url_bad.
    if (m_urls.size() >= size_t(kMaxWebConfigUrls)) break;
    m_urls.push_back(url);
  }
  const common::AppConfigHosts config = common::ReadAppConfigHosts(app_config_path);
  if (!config.why.empty()) LogMessage("config/appconfig.xml %s; its hosts are not taken", config.why.c_str());
  for (const common::AppConfigHost& host : config.hosts) {
    // Hosts with no URL, or with a URL that yields no host name, are skipped.
    std::string name = host.url ? common::UrlHostName(*host.url) : std::string();
    if (!name.empty()) m_app_config_hosts.push_back(std::move(name));
  }
  // Each download slot records its manager and index, so the static finish handler can find both
  // from its user pointer.
  for (int i = 0; i < kMaxWebConfigUrls; ++i) {
    m_downloads[size_t(i)].owner = this;
    m_downloads[size_t(i)].index = i;
  }
}

CUdpSvrConnManager::~CUdpSvrConnManager() {
  LogMessage("CUdpSvrConnManager::~CUdpSvrConnManager");
  // Set first, so downloads finishing during destruction post nothing and DownLoadWebConfig starts
  // no more.
  m_ending = true;
  std::vector<std::shared_ptr<CUdpSvrConn>> sessions;
  {
    CLogAutoLock hold(m_conn_lock, "~CUdpSvrConnManager");
    // The sessions are swapped out under the lock and stopped after it is released. A session
    // thread ending by itself takes m_conn_lock in OnSessionEnded, so joining it under that lock
    // could block both sides.
    sessions.swap(m_conns);
  }
  StopSessions(std::move(sessions));
  {
    // Sessions unlisted without a join use the manager until they end.
    platform::MutexLock hold(m_threads_lock);
    while (m_session_threads > 0) m_threads_ended.Wait(m_threads_lock);
  }
  // With the sessions gone nothing starts a download; none may report to a
  // manager that is gone.
  for (Download& download : m_downloads) {
    // The exchange takes each task id once. Waiting for the task ensures no finish handler runs
    // against this destroyed manager.
    int32_t task = download.task_id.exchange(0);
    if (task != 0) GetFileTaskManager()->DestroyTaskAndWait(task);
  }
}

void CUdpSvrConnManager::Retire() {
  // Set first, so downloads finishing from now on return early.
  m_retired = true;
  std::vector<std::shared_ptr<CUdpSvrConn>> sessions;
  {
    CLogAutoLock hold(m_conn_lock, "Retire");
    // The sessions are copied, not swapped: they stay listed. They are only asked to stop, with no
    // join, so this can run from inside the host's callback.
    sessions = m_conns;
  }
  for (auto& session : sessions) session->RequestStop();
}

void CUdpSvrConnManager::DownLoadWebConfig() {
  // Each round starts with every URL counted as usable again.
  for (auto& bad : m_url_bad) bad = false;
  for (size_t i = 0; i < m_urls.size(); ++i) {
    if (Retired() || m_ending.load()) return;
    Download& download = m_downloads[i];
    // A download of this URL still running from an earlier round reports
    // for this one too.
    if (download.running.exchange(true)) continue;
    LogMessage("CUdpSvrConnManager::DownLoadWebConfig  url=%s index=%d", m_urls[i].c_str(),
               int(i));
    int32_t task = GetFileTaskManager()->AddDownloadTextTask(
        HostContext(), m_urls[i].c_str(), &download, &CUdpSvrConnManager::OnWebConfigDownloaded,
        "DownLoadWebConfig");
    // Task id 0 means the download did not start. Its running flag is cleared and its URL counts
    // as bad at once.
    if (task == 0) {
      download.running = false;
      SetWebConfigUrlBad(int(i));
    }
    download.task_id = task;
  }
}

// Runs on a file-task thread, once for each finished download.
void CUdpSvrConnManager::OnWebConfigDownloaded(int32_t context, int64_t, int32_t task_id,
                                               uint8_t ok, const char* url, const char* text,
                                               void* user, const char*) {
  auto* download = static_cast<Download*>(user);
  CUdpSvrConnManager* manager = download->owner;
  LogMessage("FileTask_OnFinishDownloadWebLinks success_download=%s, url=%s taskid=%d ",
             ok ? "true" : "false", url != nullptr ? url : "", task_id);
  struct Done {
    Download* download;
    // Clears the flag on every return path, including the early return, so a later round can start
    // this URL again.
    ~Done() { download->running = false; }
  } done{download};
  // Once a text has been accepted, later finishes report nothing: the first accepted text wins.
  if (manager->Retired() || manager->m_ending.load() || manager->HasDownloadWebConfig()) return;
  const int index = download->index;
  // Two downloads may both pass the check above. ParseWebUrls accepts only one of them under the
  // lock, so the success events are posted once.
  if (ok && manager->ParseWebUrls(text)) {
    ConnPostEvent(context, 0, NConnEvent_OnWebConfigResult, 1, 0, nullptr, nullptr, 0, 0);
    std::string version = manager->FindUrlString("update", "pc_client_version");
    ConnPostEvent(context, 0, NConnEvent_OnClientVersion, 0, 0, version.c_str(), nullptr, 0, 0);
    return;
  }
  if (ok) {
    LogMessage("FileTask_OnFinishDownloadWebLinks ParseWebUrls fail index=%d taskid=%d", index,
               task_id);
  } else {
    LogMessage("FileTask_OnFinishDownloadWebLinks download fail url=%s index=%d  taskid=%d",
               url != nullptr ? url : "", index, task_id);
  }
  manager->SetWebConfigUrlBad(index);
  // A failure event comes only when every listed URL has failed. With 3 URLs, 2 failed and 1 still
  // running, nothing is posted yet.
  if (manager->AllWebConfigUrlsBad()) {
    LogMessage("FileTask_OnFinishDownloadWebLinksAllWebConfigUrlInvalid  url=%s index=%d  "
               "taskid=%d",
               url != nullptr ? url : "", index, task_id);
    ConnPostEvent(context, 0, NConnEvent_OnWebConfigResult, 2, 0, nullptr, nullptr, 0, 0);
  }
}

// Once a text is accepted, later texts are ignored and the result is false. A text without a
// nonempty update/pc_client_version is cleared, so its values are not kept.
bool CUdpSvrConnManager::ParseWebUrls(const char* text) {
  bool accepted = false;
  {
    CLogAutoLock hold(m_conn_lock, "ParseWebUrls");
    if (!m_accepted.load()) {
      m_web_config.Parse(text);
      const char* version = m_web_config.Find("update", "pc_client_version");
      if (version != nullptr && *version != '\0') {
        m_accepted = true;
        accepted = true;
      } else {
        m_web_config.Clear();
      }
    }
  }
  LogMessage("CUdpSvrConnManager::ParseWebUrls  ret=%s", accepted ? "true" : "false");
  return accepted;
}

bool CUdpSvrConnManager::ParseClientDataFileVersion(const char* text) {
  CLogAutoLock hold(m_conn_lock, "ParseClientDataFileVersion");
  return m_client_data_versions.Parse(text);
}

// The value is copied while the lock is held, so the caller never keeps a pointer into the list.
bool CUdpSvrConnManager::FindClientDataValue(const char* section, const char* key,
                                             std::string& value) {
  CLogAutoLock hold(m_conn_lock, "FindClientDataValue");
  const char* found = m_client_data_versions.Find(section, key);
  value = found != nullptr ? found : "";
  return found != nullptr;
}

const char* CUdpSvrConnManager::FindUrl(const char* section, const char* key) {
  if (section == nullptr || key == nullptr) return nullptr;
  if (std::strcmp(section, "apis") == 0) {
    if (const char* path = FindPhonePath(key)) {
      CLogAutoLock hold(m_conn_lock, "FindUrl  groupname=%s  fieldname=%s", section, key);
      auto cached = m_phone_urls.find(key);
      if (cached != m_phone_urls.end()) return cached->second.c_str();
      const char* host = m_web_config.Find("url", "host");
      if (host == nullptr) return nullptr;
      std::string url = std::strstr(host, "://") != nullptr ? host : std::string("http://") + host;
      url += path;
      return m_phone_urls.emplace(key, url).first->second.c_str();
    }
  }
  CLogAutoLock hold(m_conn_lock, "FindUrl  groupname=%s  fieldname=%s", section, key);
  return m_web_config.Find(section, key);
}

bool CUdpSvrConnManager::IsOwnHost(std::string_view url) {
  const std::string host = common::UrlHostName(url);
  if (host.empty()) return false;
  // A value names hosts in its ";"-separated pieces: those that are URLs, or
  // all of them in a list of hosts.
  const auto names_host = [&host](std::string_view value, bool host_list) {
    while (!value.empty()) {
      const size_t cut = value.find(';');
      const std::string_view piece = platform::TrimView(value.substr(0, cut));
      value = cut == std::string_view::npos ? std::string_view() : value.substr(cut + 1);
      if ((host_list || piece.find("://") != std::string_view::npos) && common::UrlHostName(piece) == host) return true;
    }
    return false;
  };
  for (const std::string& own : m_app_config_hosts)
    if (own == host) return true;
  for (const std::string& config_url : m_urls)
    if (common::UrlHostName(config_url) == host) return true;
  CLogAutoLock hold(m_conn_lock, "IsOwnHost");
  for (const WebConfigItem& item : m_web_config.Items()) {
    const bool host_list = (item.section == "url" && item.key == "host") || item.section == "app_servers";
    if (names_host(item.value, host_list)) return true;
  }
  return false;
}

std::string CUdpSvrConnManager::FindUrlString(const char* section, const char* key) {
  const char* value = FindUrl(section, key);
  return value != nullptr ? value : "";
}

// The first session in creation order with that handle, or null.
std::shared_ptr<CUdpSvrConn> CUdpSvrConnManager::FindUdpConn(const void* handle) {
  CLogAutoLock hold(m_conn_lock, "FindUdpConn");
  for (const auto& conn : m_conns)
    if (conn->Handle() == handle) return conn;
  return nullptr;
}

// The first session with that userid; a later session of the same user is not found.
std::shared_ptr<CUdpSvrConn> CUdpSvrConnManager::FindUdpConn(int64_t userid) {
  CLogAutoLock hold(m_conn_lock, "FindUdpConn, userid=%" PRId64, userid);
  for (const auto& conn : m_conns)
    if (conn->GetUserId() == userid) return conn;
  return nullptr;
}

// The oldest session still listed.
std::shared_ptr<CUdpSvrConn> CUdpSvrConnManager::FirstUdpConn() {
  platform::MutexLock hold(m_conn_lock);
  return m_conns.empty() ? nullptr : m_conns.front();
}

std::shared_ptr<CUdpSvrConn> CUdpSvrConnManager::CreateNewUdpConn(const char* loginid,
                                                                  const char* credential,
                                                                  int32_t login_mode,
                                                                  NConnPassProtectProc proc) {
  LogMessage("CUdpSvrConnManager::CreateNewUdpConn");
  // Ends every listed session first (waiting, except inside the host's callback) before the new
  // one is made.
  if (!SeveralConnections()) DestroyUdpConn(nullptr);
  auto conn = std::make_shared<CUdpSvrConn>(this);
  conn->StartLogin(loginid, credential, login_mode, proc);
  {
    CLogAutoLock hold(m_conn_lock, "CreateNewUdpConn,m_conns.push_back(conn) ");
    m_conns.push_back(conn);
  }
  {
    platform::MutexLock hold(m_threads_lock);
    // The count rises before the thread starts, so a thread that ends at once cannot drop it below
    // zero, and the destructor waits for it.
    ++m_session_threads;
  }
  // If the thread did not start, the count and the listing are undone and null is returned.
  if (!conn->Start()) {
    OnSessionThreadEnded();
    CLogAutoLock hold(m_conn_lock, "CreateNewUdpConn");
    std::erase(m_conns, conn);
    return nullptr;
  }
  return conn;
}

void CUdpSvrConnManager::ListUdpConnForTesting(std::shared_ptr<CUdpSvrConn> conn) {
  CLogAutoLock hold(m_conn_lock, "ListUdpConnForTesting");
  m_conns.push_back(std::move(conn));
}

bool CUdpSvrConnManager::DestroyUdpConn(const void* handle) {
  std::vector<std::shared_ptr<CUdpSvrConn>> taken;
  {
    CLogAutoLock hold(m_conn_lock, "DestroyUdpConn ");
    for (auto it = m_conns.begin(); it != m_conns.end();) {
      // A null handle matches every session.
      if (handle == nullptr || (*it)->Handle() == handle) {
        LogMessage("CUdpSvrConnManager::DestroyUdpConn   userid: %" PRId64, (*it)->GetUserId());
        taken.push_back(*it);
        it = m_conns.erase(it);
      } else {
        ++it;
      }
    }
  }
  bool destroyed = !taken.empty();
  // The sessions are stopped after the lock is released, as in the destructor. Returns true when
  // at least one session was taken.
  StopSessions(std::move(taken));
  return destroyed;
}

void CUdpSvrConnManager::StopSessions(std::vector<std::shared_ptr<CUdpSvrConn>> sessions) {
  // All sessions are asked to stop before any join, so they wind down in parallel.
  for (auto& session : sessions) session->RequestStop();
  // A thread inside the host's callback cannot wait for a session thread
  // (it may be that thread): the sessions end on their own.
  if (InsideHostCallback()) return;
  for (auto& session : sessions) session->Join();
}

// Removes the first entry with that pointer. A session that DestroyUdpConn already unlisted is not
// found, and nothing changes.
void CUdpSvrConnManager::OnSessionEnded(CUdpSvrConn* conn) {
  CLogAutoLock hold(m_conn_lock, "DestroyUdpConn self");
  for (auto it = m_conns.begin(); it != m_conns.end(); ++it) {
    if (it->get() == conn) {
      LogMessage("CUdpSvrConnManager::DestroyUdpConn   userid: %" PRId64, conn->GetUserId());
      m_conns.erase(it);  // the thread still holds the session
      return;
    }
  }
}

void CUdpSvrConnManager::OnSessionThreadEnded() {
  platform::MutexLock hold(m_threads_lock);
  // Only the last thread to end wakes the destructor waiting for zero.
  if (--m_session_threads == 0) m_threads_ended.NotifyAll();
}

void CUdpSvrConnManager::SetWebConfigUrlBad(int index) {
  // An index outside 0..kMaxWebConfigUrls-1 is ignored.
  if (index >= 0 && index < kMaxWebConfigUrls) m_url_bad[size_t(index)] = true;
}

// Only the flags of the listed URLs count. With no URLs the result is true.
bool CUdpSvrConnManager::AllWebConfigUrlsBad() {
  for (size_t i = 0; i < m_urls.size(); ++i)
    if (!m_url_bad[i].load()) return false;
  return true;
}

}  // namespace talvo
