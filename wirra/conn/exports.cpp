// The exported functions of libwirra.so. No exception leaves them.
#include "wirra/conn/wirra.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/data_folders.h"
#include "common/grade_utils.h"
#include "common/logging.h"
#include "common/text_utils.h"
#include "common/time_utils.h"
#include "platform/status/export_guard.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"
#include "wirra/comm/comm.h"
#include "wirra/conn/event_gate.h"
#include "wirra/conn/log_spec.h"
#include "wirra/conn/timings.h"
#include "wirra/conn/upload_files.h"
#include "wirra/conn/wirra_manager.h"
#include "wirra/conn/wirra_settings.h"
#include "wirra/fileupload/file_uploader_manager.h"
#include "wirra/login/client_account_business.h"
#include "wirra/utils/aes_cipher_key.h"
#include "wirra/utils/cipher.h"
#include "wirra/utils/http_download_manager.h"
#include "wirra/utils/net_packet.h"
#include "wirra/utils/wirra_log.h"

using namespace wirra;
using platform::GuardExport;

namespace {

// The one line of an export that failed: "<export> failed: <why>", under
// the export's name.
void ExportFailureLine(const std::string& line) {
  // The failure line starts with the export's name, so cutting at the first space gives the log
  // name: "NetLogin failed: x" is written under "NetLogin". A line with no space gives npos, and
  // substr then takes the whole line.
  WLOG_NAMED(kLogError, std::string_view(line).substr(0, line.find(' '))) << line;
}
// Every export but the cipher ones hands this to GuardExport, so when one of them fails, its one
// line goes through ExportFailureLine.
constexpr platform::ExportLog kExportLog = &ExportFailureLine;
// The cipher exports write no line, also not when they fail.
constexpr platform::ExportLog kCipherLog = nullptr;

// Turns a null C string into "", so log lines and calls that build a std::string from it never see
// a null pointer.
const char* Text(const char* s) { return s != nullptr ? s : ""; }

// The log sink NetInit made last (never destroyed itself). A replaced sink
// is freed by the last of its shares: a thread that took it just before may
// still be writing a line into it.
platform::Mutex g_log_lock;
// Read and replaced only under g_log_lock, by InstallLogSink and StopLogAsync. It holds no sink
// until a NetInit whose log spec is daily or fixed.
std::shared_ptr<common::LogFile>* g_log_sink PT_GUARDED_BY(g_log_lock) =
    new std::shared_ptr<common::LogFile>;

// Guards g_timings. NetInit writes it, and NetCheckMobilePhoneAvailable copies one value out so
// that it does not hold the lock while it waits.
platform::Mutex g_timings_lock;
LibraryTimings g_timings GUARDED_BY(g_timings_lock);

// The string cipher's key and IV as hexadecimal texts: the defaults of the
// settings file at first use, then what NetSetAesCryptKey stores. The three
// change together.
struct StringCipherKey {
  // Set by the first CipherKey, which loads the settings defaults, or by NetSetAesCryptKey. Once
  // true, the settings file is not read for the cipher again, so a key stored before first use
  // means the defaults are never loaded.
  bool loaded = false;
  std::string key_hex;
  std::string iv_hex;
};
platform::Mutex g_cipher_lock;
StringCipherKey g_cipher GUARDED_BY(g_cipher_lock);

// Fills key from the held hex texts. It is false when SetKeyFromHex rejects them, and the callers
// then give up without touching their output.
bool CipherKey(AesCipherKey& key) {
  StringCipherKey held;
  {
    platform::MutexLock guard(g_cipher_lock);
    if (!g_cipher.loaded) {
      const WirraSettings settings = LoadWirraSettings(WirraSettingsPath());
      g_cipher = {true, settings.string_cipher_key_hex, settings.string_cipher_iv_hex};
    }
    // A copy taken under the lock, so the key and the IV come from the same store and
    // SetKeyFromHex runs outside g_cipher_lock.
    held = g_cipher;
  }
  // Set before SetKeyFromHex reads the hex texts. NetSetAesCryptKey likewise takes only 16-byte
  // keys and IVs.
  key.key_length = 16;
  return key.SetKeyFromHex(held.key_hex, held.iv_hex);
}

// The order matters. Lines stop going to the old sink first. Then the old sink's flush thread
// writes what it holds. Then the global share is dropped, and a thread still holding a share keeps
// that sink alive. Only after that is the new sink built. A spec that is neither daily nor fixed
// leaves no shared log file.
void InstallLogSink(const char* log_spec, bool async) {
  platform::MutexLock guard(g_log_lock);
  common::SetSharedLogFile(nullptr);
  if (*g_log_sink) (*g_log_sink)->StopAsync();
  g_log_sink->reset();
  // Trace level is set on each call, also when no sink is made.
  common::SetLogLevel(common::kLogTrace);
  const LogSpec spec = ParseLogSpec(log_spec);
  std::shared_ptr<common::LogFile> sink;
  if (spec.kind == LogSpec::kDaily) {
    // An empty folder in a daily spec falls back to the debug logs directory.
    const std::string folder = spec.folder.empty() ? common::GetDebugLogsDir() : spec.folder;
    sink = std::make_shared<common::LogFile>(folder.c_str(), spec.base_name.c_str(), 0);
  }
  else if (spec.kind == LogSpec::kFixed)
    sink = std::make_shared<common::LogFile>(spec.fixed_path.c_str(), 0);
  if (sink) {
    // Async only when NetInit asked for it, which is when the timings' log_sync is 0. The buffer
    // size and flush period are fixed constants.
    if (async) sink->StartAsync(kLogAsyncBuffer, kLogFlushSeconds);
    common::SetSharedLogFile(sink);
    *g_log_sink = std::move(sink);
  }
  // The kit's own log starts whatever the spec kind, and under g_log_lock, so two NetInits cannot
  // interleave their kit logs.
  CommStartLog(spec.kit_folder.c_str(), async);
}

// Ends the flush threads of the log files: what they hold is written, and
// later lines go straight to the files.
void StopLogAsync() {
  // The kit's flush thread is stopped first and outside g_log_lock. Then comes the sink NetInit
  // made, if any.
  CommStopLogAsync();
  platform::MutexLock guard(g_log_lock);
  if (*g_log_sink) (*g_log_sink)->StopAsync();
}

// Copies of looked-up values, one per calling thread and export, valid
// until the thread's next call of the same export.
thread_local std::string t_web_config, t_web_url, t_web_api, t_session_key;
// Filled by FormatTimeText with its size. What NetGetServerTime returns lives here until this
// thread's next call.
thread_local char t_server_time[40];

// A value of one web configuration store, or "" when the lookup fails.
const char* QueryStore(const char* what, std::string& slot, const char* section, const char* key,
                       std::string (WebConfigStores::*lookup)(std::string_view, std::string_view)) {
  // Each export passes its own thread_local slot, so the returned pointer stays valid until this
  // thread calls the same export again. A null section or key clears the slot and skips the
  // lookup. GuardExport gives "" on failure.
  return GuardExport(kExportLog, what, "", [&] {
    if (section == nullptr || key == nullptr) {
      slot.clear();
    } else {
      // lookup is a member of WebConfigStores chosen by the caller, such as GetWebUrl, called on
      // the manager's stores.
      slot = (WirraManager::Instance().stores().*lookup)(section, key);
    }
    WLOG_NAMED(kLogTrace, what) << what << " group=" << Text(section) << " key=" << Text(key)
                                << " return=" << slot;
    return slot.c_str();
  });
}

// Only kLoginStatusLoggedIn counts. Any other status makes the task, upload and cancel exports
// refuse with 0 or false.
bool LoggedIn() { return WirraManager::Instance().login_status() == kLoginStatusLoggedIn; }

}  // namespace

// ---- Lifecycle and session ----

WIRRA_API void NetInit(const char* config_url, const char* local_config_file, const char* log_spec,
                       const char* local_version, const char* machine_info,
                       NetEventObserver* observer, const char* limit_identity) {
  GuardExport(kExportLog, "NetInit", [&] {
    // Opened first, so observer events raised during the rest of NetInit, such as in manager.Init,
    // reach the host.
    PostNetEventGate().Open();
    const char* env = std::getenv("WIRRA_TIMINGS");
    // A missing WIRRA_TIMINGS variable parses as "", which gives the timings ParseTimings makes
    // from an empty text.
    const LibraryTimings timings = ParseTimings(env != nullptr ? env : "");
    // The log is set up before the first line of NetInit is written, so that line lands in the new
    // sink.
    InstallLogSink(log_spec, timings.log_sync == 0);
    WLOG(TRACE) << "NetInit 20180822" << " os=pc " << " limit_identity=" << Text(limit_identity)
                << " config_url=" << Text(config_url)
                << " local_config_file=" << Text(local_config_file)
                << " local_version=" << Text(local_version) << "machine_info=" << Text(machine_info);

    const WirraSettings settings = LoadWirraSettings(WirraSettingsPath());
    {
      platform::MutexLock guard(g_timings_lock);
      // Stored for later exports, such as the phone check's wait, before the manager starts.
      g_timings = timings;
    }
    WirraManager& manager = WirraManager::Instance();
    manager.SetIdentifyKey(settings.identify_key_hex);
    manager.SetLoginServerPin(settings.login_server_key_pin);
    manager.SetLoginWait(timings.login_wait);
    // The kit timings are set before CommCreate, since they apply only to kits made from then on.
    CommSetTimings(timings.kit);
    CommCreate();

    // The cache path comes in as UTF-8 and is converted before the manager uses it. A null file
    // gives "".
    const std::string cache_path = common::Utf8ToAnsiString(Text(local_config_file));
    // The manager gets the host's observer here, and the download and upload observers later read
    // it through WirraManager.
    manager.Init(Text(config_url), cache_path, observer, local_version, machine_info,
                 limit_identity);
  });
}

WIRRA_API void NetUnInit() {
  GuardExport(kExportLog, "NetUnInit", [] {
    WLOG(TRACE) << "NetUnInit ";
    // Closes and waits for host calls in flight on other threads. A call this thread is inside of,
    // such as a NetUnInit made from a host callback, is not waited for.
    PostNetEventGate().CloseAndWait();
    // Transfers begun from now on report as before, through a new gate.
    BeginNewTransferGate();
    WirraManager::Instance().UnInit();
    // The stopped transfers' last events came during the stop; a transfer
    // this thread is inside of ends later, silently.
    CloseOldTransferGates();
    // Last, so the lines UnInit wrote are flushed from the flush threads into the files.
    StopLogAsync();
  });
}

namespace {

void StartLogin(const char* loginid, const char* token, int token_type, int token_os) {
  WirraManager& manager = WirraManager::Instance();
  // An already logged-in session logs an error and keeps its login. No new login starts.
  if (manager.login_status() == kLoginStatusLoggedIn) {
    WLOG_NAMED(kLogError, "NetLogin") << "NetLogin when has logined loginid=" << Text(loginid);
    return;
  }
  // Drops the account connection that NetCheckMobilePhoneAvailable opens before the manager logs
  // in.
  ClientAccountBusiness::Instance().Disconnect();
  manager.Login(loginid, token, token_type, token_os);
}

}  // namespace

WIRRA_API void NetLogin(const char* loginid, const char* password) {
  GuardExport(kExportLog, "NetLogin", [&] {
    WLOG(TRACE) << "NetLogin loginid=" << Text(loginid);
    // The password goes in the token's place, with token type and OS both 0.
    StartLogin(loginid, password, 0, 0);
  });
}

WIRRA_API void NetLoginByToken(const char* loginid, const char* token, int token_type,
                               int token_os) {
  GuardExport(kExportLog, "NetLoginByToken", [&] {
    WLOG(TRACE) << "NetLogin loginid=" << Text(loginid) << " token_type=" << token_type
                << " token_os=" << token_os;
    // token_os is forwarded only with a non-zero token type: type 0 with OS 3 becomes OS 0, the
    // same as NetLogin.
    StartLogin(loginid, token, token_type, token_type != 0 ? token_os : 0);
  });
}

WIRRA_API void NetCancelLogin() {
  GuardExport(kExportLog, "NetCancelLogin", [] {
    WLOG(TRACE) << "NetCancelLogin";
    WirraManager::Instance().CancelLogin();
  });
}

WIRRA_API int NetLogout() {
  return GuardExport(kExportLog, "NetLogout", 0, [] {
    // Sent without the login check that NetSendTask makes. The task id comes back as an int, and 0
    // when the export fails.
    const uint32_t id = CommSendTask(kWirraCmdGroupBase, kWirraCmdLogout, nullptr, 0, true, true,
                                     nullptr, 0);
    WLOG(TRACE) << "NetLogout taskid=" << id;
    return static_cast<int>(id);
  });
}

WIRRA_API const char* NetGetSessionKey() {
  // Cleared before the guard, so a failed lookup leaves the thread's slot empty rather than
  // holding the previous key. GuardExport returns "" then.
  t_session_key.clear();
  return GuardExport(kExportLog, "NetGetSessionKey", "", [] {
    t_session_key = WirraManager::Instance().session_token();
    return t_session_key.c_str();
  });
}

WIRRA_API const char* NetGetServerTime() {
  return GuardExport(kExportLog, "NetGetServerTime", "", [] {
    // The text is written into this thread's t_server_time. GuardExport gives "" when formatting
    // throws.
    return common::FormatTimeText(WirraManager::Instance().ServerTimeNow(), t_server_time,
                                  sizeof t_server_time);
  });
}

WIRRA_API int NetGetNetworkStatus() {
  // 0 when the status lookup fails.
  return GuardExport(kExportLog, "NetGetNetworkStatus", 0,
                     [] { return WirraManager::Instance().network_status(); });
}

WIRRA_API void NetOnForeground(bool is_foreground) {
  // Only writes a trace line. The foreground state is not stored or passed on.
  GuardExport(kExportLog, "NetOnForeground", [&] {
    WLOG(TRACE) << "NetOnForeground  _isforeground=" << (is_foreground ? 1 : 0)
                << " logined=" << (LoggedIn() ? 1 : 0);
  });
}

WIRRA_API void NetOnNetworkChange() {
  // Only writes a trace line.
  GuardExport(kExportLog, "NetOnNetworkChange", [] { WLOG(TRACE) << "NetOnNetworkChange"; });
}

// ---- Web configuration ----

WIRRA_API const char* NetQueryWebConfig(const char* section, const char* key) {
  // Each of the three lookups has its own thread_local slot, so a NetQueryWebUrl result stays
  // valid across this thread's NetQueryWebConfig calls.
  return QueryStore("NetQueryWebConfig", t_web_config, section, key,
                    &WebConfigStores::GetWebConfig);
}

WIRRA_API const char* NetQueryWebUrl(const char* section, const char* key) {
  return QueryStore("NetQueryWebUrl", t_web_url, section, key, &WebConfigStores::GetWebUrl);
}

WIRRA_API const char* NetQueryWebApi(const char* section, const char* key) {
  return QueryStore("NetQueryWebApi", t_web_api, section, key, &WebConfigStores::GetWebApi);
}

WIRRA_API int NetGetSchoolGrade(int school_type, int entrance_year) {
  return GuardExport(kExportLog, "NetGetSchoolGrade", 0, [&] {
    // MMDD; a value outside int compares as its nearest int does.
    const int change_date =
        platform::ParseLeadingInt(NetQueryWebConfig("config", "school_update_date"));
    // The grade comes from the change date, the entrance year and the school type. 0 when anything
    // throws.
    return common::GradeFromEntranceYear(change_date, entrance_year, school_type);
  });
}

// ---- Tasks ----

WIRRA_API int NetSendTask(uint16_t module, uint16_t cmd, const char* data, int len,
                          const char* user_data, int user_int) {
  return GuardExport(kExportLog, "NetSendTask", 0, [&] {
    // 0 means no task: it is returned both when not logged in and when the export fails.
    if (!LoggedIn()) {
      WLOG(ERROR) << "NetSendTask when not logined moudle_id=" << module << " cmd_id=" << cmd;
      return 0;
    }
    const uint32_t id =
        WirraManager::Instance().SendTask(module, cmd, data, len, user_data, user_int);
    WLOG(TRACE) << "NetSendTask taskid=" << id << " moudle_id=" << module << " cmd_id=" << cmd
                << " datalen=" << len << " user_data=" << Text(user_data);
    return static_cast<int>(id);
  });
}

WIRRA_API int NetSendHttpTask(const char* host, const char* cgi, const char* text,
                              const char* user_data, int user_int) {
  return GuardExport(kExportLog, "NetSendHttpTask", 0, [&] {
    if (!LoggedIn()) {
      WLOG(ERROR) << "NetSendHttpTask when not logined host=" << Text(host) << " cgi=" << Text(cgi);
      return 0;
    }
    // A null text is sent with length 0. Otherwise its length is taken by strlen, so bytes after a
    // zero byte are not sent.
    const uint32_t id = CommSendHttpTask(host, cgi, text, text != nullptr ? std::strlen(text) : 0,
                                         user_data, user_int);
    WLOG(TRACE) << "NetSendHttpTask taskid=" << id << " host=" << Text(host) << " cgi=" << Text(cgi)
                << " data=" << Text(text) << " user_data=" << Text(user_data);
    return static_cast<int>(id);
  });
}

// ---- Files ----

namespace {

// Forwards one download's or page request's events to the host, with the
// request's url, target and user values, through the transfer gate of the
// time the request was made.
class HttpDownloadTaskObserverImp final : public HttpDownloadTaskObserver {
 public:
  // The gate is taken at construction. The request keeps the transfer gate that is current when it
  // is made, so once NetUnInit closes that gate, the request's later events are dropped.
  HttpDownloadTaskObserverImp(std::string url, std::string path, std::string user_data,
                              int32_t user_int)
      : url_(std::move(url)),
        path_(std::move(path)),
        user_data_(std::move(user_data)),
        user_int_(user_int),
        gate_(TransferEventGate()) {}
  // Writes a fixed text to stdout when the last share of the observer goes.
  ~HttpDownloadTaskObserverImp() override { std::fputs("~HttpDownloadTaskObserverImp", stdout); }

  void OnProcess(int32_t taskid, int64_t file_size, int64_t finish_size) override {
    // The base class's handler runs first and the host's call second. The same holds for each
    // download event.
    HttpDownloadTaskObserver::OnProcess(taskid, file_size, finish_size);
    Forward([&](NetEventObserver* observer) {
      observer->OnDownloadProcess(taskid, url_.c_str(), path_.c_str(), file_size, finish_size,
                                    user_data_.c_str(), user_int_);
    });
  }
  void OnDownloadFileBegin(int32_t taskid, int64_t file_size) override {
    HttpDownloadTaskObserver::OnDownloadFileBegin(taskid, file_size);
    Forward([&](NetEventObserver* observer) {
      observer->OnDownloadFileBegin(taskid, url_.c_str(), path_.c_str(), file_size,
                                      user_data_.c_str(), user_int_);
    });
  }
  void OnDownloadFileFinish(int32_t taskid) override {
    HttpDownloadTaskObserver::OnDownloadFileFinish(taskid);
    Forward([&](NetEventObserver* observer) {
      observer->OnDownloadFileFinish(taskid, url_.c_str(), path_.c_str(), user_data_.c_str(),
                                       user_int_);
    });
  }
  void OnDownloadFileFail(int32_t taskid, const std::string& errmsg) override {
    HttpDownloadTaskObserver::OnDownloadFileFail(taskid, errmsg);
    Forward([&](NetEventObserver* observer) {
      observer->OnDownloadFileFail(taskid, url_.c_str(), path_.c_str(), errmsg.c_str(),
                                     user_data_.c_str(), user_int_);
    });
  }
  void OnGetTextFinish(int32_t taskid, const std::string& text) override {
    // Unlike the download events, the base class is not called here. The event is logged and
    // forwarded.
    WLOG(TRACE) << "HttpDownloadTaskObserver::OnGetTextFinish taskid=" << taskid
                << " text_len=" << text.size();
    Forward([&](NetEventObserver* observer) {
      observer->OnGetTextFinish(taskid, url_.c_str(), text.c_str(), user_data_.c_str(), user_int_);
    });
  }
  void OnGetTextFail(int32_t taskid, const std::string& errmsg) override {
    WLOG(TRACE) << "HttpDownloadTaskObserver::OnGetTextFail taskid=" << taskid
                << " errmsg=" << errmsg;
    Forward([&](NetEventObserver* observer) {
      observer->OnGetTextFail(taskid, url_.c_str(), errmsg.c_str(), user_data_.c_str(), user_int_);
    });
  }

 private:
  // Runs call(observer) through the gate, when an observer is set.
  template <typename Call>
  void Forward(Call&& call) {
    // The observer is looked up at each event, so an event raised while none is set is dropped.
    // Forward does not report whether the gate let the call through.
    NetEventObserver* observer = WirraManager::Instance().observer();
    if (observer != nullptr) gate_->Pass([&] { call(observer); });
  }

  std::string url_;
  std::string path_;
  std::string user_data_;
  int32_t user_int_;
  const std::shared_ptr<EventGate> gate_;
};

}  // namespace

WIRRA_API int NetUploadFile(const char* files_json, const char* user_data, int user_value) {
  return GuardExport(kExportLog, "NetUploadFile", 0, [&] {
    WLOG(TRACE) << "NetUploadFile files=" << Text(files_json) << " user_data=" << Text(user_data);
    // The files are logged before the login check, so even a refused upload leaves both lines.
    if (!LoggedIn()) {
      WLOG(ERROR) << "NetUploadFile when not logined files=" << Text(files_json)
                  << " user_data=" << Text(user_data);
      return 0;
    }
    // A JSON text that does not parse gives 0 with an error line. A null text is parsed as "".
    const std::optional<std::vector<UploadFileParam>> files = ParseUploadFiles(Text(files_json));
    if (!files) {
      WLOG(ERROR) << "NetUploadFile ParseUploadFiles Parse  fail  files=" << Text(files_json)
                  << " user_data= " << Text(user_data);
      return 0;
    }
    // The upload's task id from FUCreateTask, or 0 when the export fails.
    return FUCreateTask(*files, Text(user_data), user_value);
  });
}

WIRRA_API bool NetCancelUpload(int taskid, const char* filename) {
  return GuardExport(kExportLog, "NetCancelUpload", false, [&] {
    WLOG(TRACE) << "NetCancelUpload taskid=" << taskid << " filename=" << Text(filename);
    if (!LoggedIn()) {
      WLOG(ERROR) << "NetCancelUpload when not logined taskid=" << taskid
                  << " filename=" << Text(filename);
      return false;
    }
    // A null file name is passed as "". The manager decides what an empty name stops.
    return FileUploaderManager::Instance().StopTask(taskid, Text(filename));
  });
}

WIRRA_API int NetDownloadWebFile(const char* url, const char* post_data, const char* save_to_file,
                                 int64_t file_size, const char* user_data, int user_int) {
  return GuardExport(kExportLog, "NetDownloadWebFile", 0, [&] {
    WLOG(TRACE) << "NetDownloadWebFile url=" << Text(url) << "post_data=" << Text(post_data)
                << " save_to_file=" << Text(save_to_file) << " file_size=" << file_size
                << " user_data=" << Text(user_data);
    // A null url gives 0, and no observer or request is made.
    if (url == nullptr) return 0;
    // post_data is only logged. A download never posts it, unlike NetGetWebPage.
    auto observer = std::make_shared<HttpDownloadTaskObserverImp>(url, Text(save_to_file),
                                                                  Text(user_data), user_int);
    // The manager shares the observer, so the request's strings and gate live as long as it keeps
    // the observer.
    return HttpDownloadManager::Instance().DownloadFile(url, Text(save_to_file), file_size,
                                                        std::move(observer));
  });
}

WIRRA_API bool NetCancelDownload(int taskid) {
  return GuardExport(kExportLog, "NetCancelDownload", false, [&] {
    WLOG(TRACE) << "NetCancelDownload taskid=" << taskid;
    return HttpDownloadManager::Instance().CancelTask(taskid);
  });
}

WIRRA_API int NetGetWebPage(const char* url, const char* post_data, const char* user_data,
                            int user_int) {
  return GuardExport(kExportLog, "NetGetWebPage", 0, [&] {
    WLOG(TRACE) << "NetGetWebPage url=" << Text(url) << "post_data=" << Text(post_data)
                << " user_data=" << Text(user_data);
    if (url == nullptr) return 0;
    auto observer =
        std::make_shared<HttpDownloadTaskObserverImp>(url, "", Text(user_data), user_int);
    HttpDownloadManager& manager = HttpDownloadManager::Instance();
    // A non-empty post_data makes a POST, and a null or empty one a GET. The observer's target
    // path is "" for both.
    if (post_data != nullptr && post_data[0] != '\0')
      return manager.PostWebPage(url, post_data, std::move(observer));
    return manager.GetWebPage(url, std::move(observer));
  });
}

WIRRA_API bool NetGetWebPageBlock(const char* url, const char* post_data, char* out,
                                  int out_size) {
  return GuardExport(kExportLog, "NetGetWebPageBlock", false, [&] {
    if (url == nullptr) return false;
    std::string text;
    // Runs the request on the calling thread and blocks until it ends. A null post_data is passed
    // as "".
    const bool ok = HttpDownloadManager::Instance().GetInCurrentThread(url, Text(post_data), text);
    if (ok && out != nullptr && out_size > 0) {
      // At most out_size - 1 bytes plus a terminator: a 10-byte page with out_size 4 copies 3
      // bytes and still returns true. out is left untouched when the request fails.
      const size_t n = std::min(text.size(), static_cast<size_t>(out_size) - 1);
      std::memcpy(out, text.data(), n);
      out[n] = '\0';
    }
    WLOG(TRACE) << "NetGetWebPageBlock url=" << url << "post_data=" << Text(post_data)
                << " ret=" << (ok ? 1 : 0) << " out=" << text;
    return ok;
  });
}

// ---- String cipher ----

WIRRA_API bool NetSetAesCryptKey(const char* key, const char* iv) {
  return GuardExport(kCipherLog, "NetSetAesCryptKey", false, [&] {
    // Key and IV must be exactly 16 bytes each. Longer texts are refused and not cut.
    if (key == nullptr || iv == nullptr || std::strlen(key) != 16 || std::strlen(iv) != 16)
      return false;
    const std::string key_hex = HexEncode(std::string_view(key, 16));
    const std::string iv_hex = HexEncode(std::string_view(iv, 16));
    AesCipherKey check;
    // A trial key checks the pair before it is stored, so a rejected pair never replaces the key
    // held for later calls.
    if (!check.SetKeyFromHex(key_hex, iv_hex)) return false;
    platform::MutexLock guard(g_cipher_lock);
    g_cipher = {true, key_hex, iv_hex};
    return true;
  });
}

namespace {

// The cipher text of len bytes, or false.
bool Encrypt(const char* data, size_t len, std::string& out) {
  AesCipherKey key;
  if (!CipherKey(key)) return false;
  platform::StatusOr<std::string> cipher = key.EncryptCbc(std::string_view(data, len));
  if (!cipher.ok()) return false;
  out = std::move(cipher).value();
  // An empty cipher text counts as a failure.
  return !out.empty();
}

bool Decrypt(const char* data, size_t len, std::string& out) {
  AesCipherKey key;
  if (!CipherKey(key)) return false;
  platform::StatusOr<std::string> plain = key.DecryptCbc(std::string_view(data, len));
  if (!plain.ok()) return false;
  // Unlike Encrypt, an empty plain text counts as success.
  out = std::move(plain).value();
  return true;
}

// data through convert into out (at most out_size bytes): the bytes
// written, or 0.
int CipherData(const char* name, bool (*convert)(const char*, size_t, std::string&),
               const char* data, int len, char* out, int out_size) {
  // A result longer than out_size gives 0 with nothing copied. No terminator is added: with
  // out_size 16, a 32-byte result gives 0. A null pointer or a len of 0 or less also gives 0.
  return GuardExport(kCipherLog, name, 0, [&] {
    if (data == nullptr || len <= 0 || out == nullptr) return 0;
    std::string result;
    if (!convert(data, static_cast<size_t>(len), result)) return 0;
    if (out_size < 0 || result.size() > static_cast<size_t>(out_size)) return 0;
    std::memcpy(out, result.data(), result.size());
    return static_cast<int>(result.size());
  });
}

// Copies text and a terminator when it is shorter than out_size.
char* CopyText(const std::string& text, char* out, int out_size) {
  // The text needs room for its terminator: 15 bytes fit in an out_size of 16, but 16 bytes give
  // nullptr and leave out untouched.
  if (out == nullptr || out_size <= 0 || text.size() >= static_cast<size_t>(out_size))
    return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

}  // namespace

WIRRA_API int NetAesEncryptData(const char* data, int len, char* out, int out_size) {
  return CipherData("NetAesEncryptData", Encrypt, data, len, out, out_size);
}

WIRRA_API int NetAesDecryptData(const char* data, int len, char* out, int out_size) {
  return CipherData("NetAesDecryptData", Decrypt, data, len, out, out_size);
}

WIRRA_API char* NetAesEncryptString(const char* text, char* out, int out_size) {
  return GuardExport<char*>(kCipherLog, "NetAesEncryptString", nullptr, [&]() -> char* {
    // An empty or null text gives nullptr, and nothing is encrypted.
    if (text == nullptr || text[0] == '\0') return nullptr;
    std::string cipher;
    if (!Encrypt(text, std::strlen(text), cipher)) return nullptr;
    // The hex text doubles the cipher's length: a 16-byte cipher needs an out_size of at least 33.
    return CopyText(HexEncode(cipher), out, out_size);
  });
}

WIRRA_API char* NetAesDecryptString(const char* hex, char* out, int out_size) {
  return GuardExport<char*>(kCipherLog, "NetAesDecryptString", nullptr, [&]() -> char* {
    if (hex == nullptr || hex[0] == '\0') return nullptr;
    const size_t hex_len = std::strlen(hex);
    // hex_len bytes are always enough, since decoding halves the length. length goes in as the
    // room and comes back as the bytes written.
    std::vector<uint8_t> bytes(hex_len);
    size_t length = bytes.size();
    if (!HexDecode(std::string_view(hex, hex_len), bytes.data(), &length)) return nullptr;
    std::string plain;
    if (!Decrypt(reinterpret_cast<const char*>(bytes.data()), length, plain)) return nullptr;
    // The check uses the full plain size, before the cut at the first zero byte. A plain text with
    // an inner zero byte still needs out_size larger than all of it.
    if (out == nullptr || out_size <= 0 || plain.size() >= static_cast<size_t>(out_size))
      return nullptr;
    // As a text: up to its first zero byte.
    return CopyText(std::string(plain.c_str()), out, out_size);
  });
}

WIRRA_API char* NetAesEncryptStringBase64(const char* text, char* out, int out_size) {
  return GuardExport<char*>(kCipherLog, "NetAesEncryptStringBase64", nullptr, [&]() -> char* {
    if (text == nullptr || text[0] == '\0') return nullptr;
    std::string cipher;
    if (!Encrypt(text, std::strlen(text), cipher)) return nullptr;
    std::string base64;
    // The Base64 text of the cipher, copied only if it fits with its terminator.
    if (!Base64EncodeString(cipher, base64)) return nullptr;
    return CopyText(base64, out, out_size);
  });
}

WIRRA_API char* NetGetStringParamFromNetData(const char* data, int index, char* out, int out_size) {
  return GuardExport<char*>(kExportLog, "NetGetStringParamFromNetData", nullptr, [&]() -> char* {
    WLOG(TRACE) << " NetGetStringParamFromNetData  index=" << index;
    // Fields 0 to 20 only. data is taken to hold fields one after another, each a 2-byte length
    // followed by its bytes.
    if (index < 0 || index > 20 || data == nullptr || out == nullptr || out_size <= 0) return nullptr;
    const auto* cursor = reinterpret_cast<const uint8_t*>(data);
    for (int i = 0; i <= index; ++i) {
      // The length is high byte first: the bytes 0x01 0x02 give 258.
      const size_t length = (size_t{cursor[0]} << 8) | cursor[1];
      // Every field up to index must fit in out_size - 1 bytes. If one does not, out becomes ""
      // and the result is nullptr, even for fields before the one asked for.
      if (length > static_cast<size_t>(out_size) - 1) {
        out[0] = '\0';
        WLOG(ERROR) << " NetGetStringParamFromNetData fail data_index=" << i;
        return nullptr;
      }
      // The copy stops at the first zero byte inside the field. The cursor still moves by the
      // field's full length.
      const size_t text_length = strnlen(reinterpret_cast<const char*>(cursor + 2), length);
      std::memcpy(out, cursor + 2, text_length);
      out[text_length] = '\0';
      // Earlier fields pass through out in turn. Only the field at index is returned.
      if (i == index) return out;
      cursor += 2 + length;
    }
    return nullptr;
  });
}

// ---- Account ----

WIRRA_API int NetCheckMobilePhoneAvailable(const char* phone_number, int n) {
  return GuardExport(kExportLog, "NetCheckMobilePhoneAvailable", 0, [&] {
    int wait_total;
    {
      platform::MutexLock guard(g_timings_lock);
      // Copied under the lock, so the polling below does not hold g_timings_lock.
      wait_total = g_timings.phone_wait_total_ms;
    }
    WebConfigStores& stores = WirraManager::Instance().stores();
    std::string ip, port;
    // Polls about every 100 ms until both the ip and the port are set. With a wait of 250 it looks
    // up at 0, 100, 200 and 300, then gives 0. With 0 it looks up once.
    for (int waited = 0;; waited += 100) {
      ip = stores.GetWebConfig("login_server", "ip");
      port = stores.GetWebConfig("login_server", "port");
      if (!ip.empty() && !port.empty()) break;
      if (waited >= wait_total) {
        WLOG(ERROR) << "NetCheckMobilePhoneAvailable no login server address";
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ClientAccountBusiness& account = ClientAccountBusiness::Instance();
    // The connection stays open afterwards. The next StartLogin drops it.
    account.Connect(ip, port);
    return account.CheckMobilePhoneAvailable(Text(phone_number), n);
  });
}

WIRRA_API bool NetGetCaptcha(const char* phone_no, int business_type) {
  return GuardExport(kExportLog, "NetGetCaptcha", false, [&] {
    // A null phone number is passed as "".
    return ClientAccountBusiness::Instance().GetCaptcha(Text(phone_no), business_type);
  });
}

WIRRA_API bool NetSendCaptcha(const char* phone_no, const char* check_code) {
  return GuardExport(kExportLog, "NetSendCaptcha", false, [&] {
    return ClientAccountBusiness::Instance().SendCaptcha(Text(phone_no), Text(check_code));
  });
}

WIRRA_API const char* NetRegisterNewUser(const char* phone_no, const char* first,
                                         const char* second, int number) {
  // Null arguments are passed as "". GuardExport gives "" when the call throws.
  return GuardExport(kExportLog, "NetRegisterNewUser", "", [&] {
    return ClientAccountBusiness::Instance()
        .RegistNewUser(Text(phone_no), Text(first), Text(second), number)
        .c_str();
  });
}

WIRRA_API bool NetModifyPassword(const char* first, const char* second) {
  return GuardExport(kExportLog, "NetModifyPassword", false, [&] {
    // Null passwords are passed as "". The result is false when the call throws.
    return ClientAccountBusiness::Instance().ModifyPassword(Text(first), Text(second));
  });
}
