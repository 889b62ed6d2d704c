// The lifecycle, command and web-configuration exports of libtalvo.so.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/timings.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/folders/folders.h"
#include "platform/status/export_guard.h"

using namespace talvo;

namespace {

// Maps null to an empty literal, so log formats and std::string constructors never receive a null
// pointer.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

std::vector<std::string> SplitUrlList(const char* urls) {
  std::vector<std::string> out;
  std::string list = Text(urls);
  size_t pos = 0;
  // Using <= lets the loop read the piece after the last ';' even when it is empty; empty pieces
  // are dropped. For example, "a;b;" gives {"a","b"}, and "" gives an empty list. Each URL is cut
  // to kMaxWebConfigUrlLength characters.
  while (pos <= list.size()) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    std::string url = list.substr(pos, end - pos).substr(0, kMaxWebConfigUrlLength);
    if (!url.empty()) out.push_back(url);
    pos = end + 1;
  }
  return out;
}

std::shared_ptr<CUdpSvrConn> FindConn(ManagerRef& manager, NConnHandle handle) {
  // An empty manager reference gives no session rather than being dereferenced.
  return manager ? manager->FindUdpConn(handle) : nullptr;
}

// A command an export queues, as its log line names it.
struct QueuedCommand {
  const char* name;
  uint8_t group;
  uint8_t cmd;
  int64_t target;
  uint8_t additional;
  const char* size_name;  // what size counts: data bytes or texts
  // Holds the data length for byte commands and the text count for string commands; it is only
  // logged.
  int64_t size;
  int32_t target_event;
  const char* caller;
  const char* stubinfo;
};

// Logs the command and hands it to add with the session of handle; false
// when the handle names no session.
template <typename Add>
bool QueueCommand(NConnHandle handle, const QueuedCommand& c, Add add) {
  ManagerRef manager = AcquireManager();
  std::shared_ptr<CUdpSvrConn> conn = FindConn(manager, handle);
  // The log separates a missing session ("null") from one that exists but is not connected.
  const char* connected = !conn ? "null" : conn->Connected() ? "true" : "false";
  LogMessage("%s, connected=%s   cmdgroup=%d  cmd:%d target=%" PRId64 " additional=%d %s=%" PRId64
             " target_event=%d  caller=%s stubinfo=%s",
             c.name, connected, c.group, c.cmd, c.target, c.additional, c.size_name, c.size,
             c.target_event, Text(c.caller), Text(c.stubinfo));
  // The command is logged even when no session exists, and only then refused.
  if (!conn) {
    LogMessage("%s cmd:%d  return fail because conn==NULL", c.name, c.cmd);
    return false;
  }
  // manager and conn stay held until add returns, so the session object lives through the call.
  return add(*conn);
}

const char* QueryUrl(const char* section, const char* key) {
  ManagerRef manager = AcquireManager();
  // Gives null when no manager is installed; otherwise the manager's own answer is returned.
  return manager ? manager->FindUrl(section, key) : nullptr;
}

// The set-ready command: group 0, CMD_CS_SET_READY, no target.
const CommandRow kSetReady = {"NConnSetReady", 0, CMD_CS_SET_READY, 0};

// Every export runs its body here: an exception that escapes it gives the
// export's answer for a failure and one log line.
template <class Body, class R = std::invoke_result_t<Body&>>
R Guard(const char* name, std::type_identity_t<R> on_failure, Body&& body) {
  // R is deduced from the body alone. std::type_identity_t keeps on_failure out of deduction, so a
  // nullptr or "" failure value converts to R instead of clashing with it.
  return platform::GuardExport(&LogText, name, on_failure, std::forward<Body>(body));
}
template <class Body>
void GuardVoid(const char* name, Body&& body) {
  // The void form needs no failure value; an escaping exception is only logged.
  platform::GuardExport(&LogText, name, std::forward<Body>(body));
}

}  // namespace

extern "C" {

TALVO_API void NConnInit(const char* urls, NConnEventProc proc, int32_t context,
                         uint8_t several_connections, const char* log_spec) {
  GuardVoid("NConnInit", [&] {
    const bool inside = InsideHostCallback();
    if (inside) {
      // Called from the callback: the old sessions are told to stop and end
      // later; the library log stays, as threads may still write to it.
      RetireCurrentManager();
    } else {
      // Outside the callback, every manager is ended and the log is opened before anything is
      // logged.
      EndManagers();
      InitLibraryLog(log_spec, "talvo");
    }
    LogMessage("NConnInit  2017.7.10");
    LogMessage("os=win32");
    LoadTimingsFromEnvironment();
    SetEventProc(proc);
    SetHostContext(context, several_connections != 0);
    // With this probe in place, FileTaskRetryPolicy stops further download attempts while
    // IsNetworkLost reports a lost network.
    SetNetworkLostProbe(&IsNetworkLost);
    auto* manager =
        new CUdpSvrConnManager(SplitUrlList(urls), platform::ProgramDir() + "config/appconfig.xml");
    // The manager is installed before the web-configuration download starts, so lookups made
    // during that download find it.
    InstallManager(manager);
    manager->DownLoadWebConfig();
  });
}

TALVO_API void NConnUnInit(void) {
  GuardVoid("NConnUnInit", [&] {
    LogMessage("NConnUnInit");
    // The event procedure is cleared before any manager is retired or shut down.
    ClearEventProcAndWait();
    // Inside the callback, only the current manager is retired; shutdown and closing the log are
    // left out.
    if (InsideHostCallback()) {
      RetireCurrentManager();
      return;
    }
    ShutdownLibrary();
    CloseLibraryLog();
  });
}

TALVO_API NConnHandle NConnLogin(const char* loginid, const char* credential,
                                 int32_t login_mode, NConnPassProtectProc proc) {
  // Gives a null handle when there is no manager, when creation fails, or when an exception
  // escapes.
  return Guard("NConnLogin", nullptr, [&]() -> NConnHandle {
    ManagerRef manager = AcquireManager();
    if (!manager) return nullptr;
    LogMessage("NConnLogin loginid=%s  ", Text(loginid));
    std::shared_ptr<CUdpSvrConn> conn =
        manager->CreateNewUdpConn(Text(loginid), Text(credential), login_mode, proc);
    return conn ? conn->Handle() : nullptr;
  });
}

TALVO_API bool NConnDestory(NConnHandle handle) {
  // Reports true even when no manager exists, when the handle is unknown, or when an exception
  // escapes.
  return Guard("NConnDestory", true, [&]() -> bool {
    LogMessage("NConnDestory  ");
    ManagerRef manager = AcquireManager();
    if (manager) manager->DestroyUdpConn(handle);
    return true;
  });
}

TALVO_API int32_t NConnGetStatus(NConnHandle handle) {
  // A missing session and an exception both give NCONN_STATUS_NO_SESSION.
  return Guard("NConnGetStatus", int32_t(NCONN_STATUS_NO_SESSION), [&]() -> int32_t {
    ManagerRef manager = AcquireManager();
    std::shared_ptr<CUdpSvrConn> conn = FindConn(manager, handle);
    if (!conn) return NCONN_STATUS_NO_SESSION;
    switch (conn->GetStatus()) {
      case ConnStatusConnected: return NCONN_STATUS_CONNECTED;
      case ConnStatusForceOffline:
      // Forced-offline and disconnected both map to disconnected; any other state counts as still
      // connecting.
      case ConnStatusDisConnect: return NCONN_STATUS_DISCONNECTED;
      default: return NCONN_STATUS_CONNECTING;
    }
  });
}

TALVO_API bool NConnSetReady(NConnHandle handle) {
  return Guard("NConnSetReady", false, [&]() -> bool {
    LogMessage("NConnSetReady  ");
    return QueueCommandRow(handle, kSetReady, 0, 0, {});
  });
}

TALVO_API const char* NConnGetServerTime(NConnHandle handle) {
  return Guard("NConnGetServerTime", "", [&]() -> const char* {
    // Because the buffer is thread_local, the returned pointer stays valid until the same thread
    // calls again. Clearing it first makes a missing session return "". Longer text is cut to 59
    // characters.
    thread_local char text[60];
    text[0] = '\0';
    ManagerRef manager = AcquireManager();
    if (std::shared_ptr<CUdpSvrConn> conn = FindConn(manager, handle))
      std::snprintf(text, sizeof text, "%s", conn->GetServerTimeText().c_str());
    LogMessage("NConnGetServerTime ret=%s", text);
    return text;
  });
}

TALVO_API const char* NConnGetSessionKey(NConnHandle handle) {
  return Guard("NConnGetSessionKey", "", [&]() -> const char* {
    // Same scheme as NConnGetServerTime: one buffer per thread, "" when no session exists, text
    // cut to 79 characters.
    thread_local char text[80];
    text[0] = '\0';
    ManagerRef manager = AcquireManager();
    if (std::shared_ptr<CUdpSvrConn> conn = FindConn(manager, handle))
      std::snprintf(text, sizeof text, "%s", conn->GetSessionKey().c_str());
    return text;
  });
}

TALVO_API bool NConnAddTask(NConnHandle handle, uint8_t group, uint8_t cmd, int64_t target,
                            uint8_t additional, const TransmitHeader* header, const void* data,
                            uint32_t length, const char* stubinfo, const char* caller,
                            int32_t target_event) {
  return Guard("NConnAddTask", false, [&]() -> bool {
    // The log labels length as "datalen"; QueueCommand runs the lambda only when the handle names
    // a session.
    const QueuedCommand command = {"NConnAddTask", group, cmd, target, additional,
                                   "datalen", length, target_event, caller, stubinfo};
    return QueueCommand(handle, command, [&](CUdpSvrConn& conn) {
      return conn.AddTask(group, cmd, target, additional, header, data, length, stubinfo, caller,
                          target_event, "NConnAddTask");
    });
  });
}

TALVO_API bool NConnAddTaskStrData(NConnHandle handle, uint8_t group, uint8_t cmd,
                                   int64_t target, uint8_t additional,
                                   const TransmitHeader* header, const char* const* texts,
                                   int32_t count, const char* stubinfo, const char* caller,
                                   int32_t target_event) {
  return Guard("NConnAddTaskStrData", false, [&]() -> bool {
    // Here the logged size is the number of texts, under the label "strdata_num".
    const QueuedCommand command = {"NConnAddTaskStrData", group, cmd, target, additional,
                                   "strdata_num", count, target_event, caller, stubinfo};
    return QueueCommand(handle, command, [&](CUdpSvrConn& conn) {
      return conn.AddTaskStrData(group, cmd, target, additional, header, texts, count, stubinfo,
                                 caller, target_event, "NConnAddTaskStrData");
    });
  });
}

// The handle is not used: the task id goes straight to the file-task code.
TALVO_API bool NConnStopDownloadTask(NConnHandle, int32_t taskid) {
  return Guard("NConnStopDownloadTask", false, [&]() -> bool {
    LogMessage("NConnStopDownloadTask taskid=%d", taskid);
    return DestroryFileTask(taskid);
  });
}

TALVO_API const char* NQueryUrl(const char* section, const char* key) {
  return Guard("NQueryUrl", nullptr, [&]() -> const char* {
    return QueryUrl(section, key);
  });
}
TALVO_API const char* NQueryEboardServerAddress(void) {
  return Guard("NQueryEboardServerAddress", nullptr, [&]() -> const char* {
    // Each server and URL query reads a fixed section/key pair from the manager's configuration.
    return QueryUrl("app_servers", "eboard_server");
  });
}
TALVO_API const char* NQueryFileServerAddress(void) {
  return Guard("NQueryFileServerAddress", nullptr, [&]() -> const char* {
    return QueryUrl("app_servers", "file_server");
  });
}
TALVO_API const char* NQueryIceServerAddress(void) {
  return Guard("NQueryIceServerAddress", nullptr, [&]() -> const char* {
    return QueryUrl("app_servers", "ice_server");
  });
}
TALVO_API const char* NQueryUrl_HomePage(void) {
  return Guard("NQueryUrl_HomePage", nullptr, [&]() -> const char* { return QueryUrl("url", "homepage"); });
}
TALVO_API const char* NQueryUrl_RegNewUser(void) {
  return Guard("NQueryUrl_RegNewUser", nullptr, [&]() -> const char* { return QueryUrl("url", "regnewuser"); });
}
TALVO_API const char* NQueryUrl_GetPassword(void) {
  return Guard("NQueryUrl_GetPassword", nullptr, [&]() -> const char* { return QueryUrl("url", "getpassword"); });
}
TALVO_API const char* NQueryUrl_SetupFile(void) {
  return Guard("NQueryUrl_SetupFile", nullptr, [&]() -> const char* { return QueryUrl("update", "pc_download_url"); });
}
TALVO_API const char* NQueryUrl_UpdateCheck(void) {
  return Guard("NQueryUrl_UpdateCheck", nullptr, [&]() -> const char* {
    return QueryUrl("update", "pc_update_check_url");
  });
}

TALVO_API int64_t NQuery_SetupFileSize(void) {
  return Guard("NQuery_SetupFileSize", int64_t(0), [&]() -> int64_t {
    const char* text = QueryUrl("update", "pc_download_filesize");
    // A missing key or text without leading digits gives 0; "12345abc" gives 12345.
    if (text == nullptr) return 0;
    char* end = nullptr;
    long long value = std::strtoll(text, &end, 10);
    return end == text ? 0 : int64_t(value);
  });
}

TALVO_API const char* NResourceUrl(const char* resid) {
  return Guard("NResourceUrl", nullptr, [&]() -> const char* {
    // Gives null when there is no manager, when the URL is empty, or when it does not fit 399
    // characters plus a terminator.
    thread_local char url[400];
    std::string made;
    {
      ManagerRef manager = AcquireManager();
      if (!manager) return nullptr;
      LogMessage("NResourceUrl,resid=%s ", Text(resid));
      made = MakeResourceUrl(*manager.get(), Text(resid));
    }
    if (made.empty() || made.size() >= sizeof url) return nullptr;
    std::memcpy(url, made.c_str(), made.size() + 1);
    return url;
  });
}

}  // extern "C"
