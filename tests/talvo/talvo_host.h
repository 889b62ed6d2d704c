// A host of libtalvo.so for the tests and benchmarks: loads the library with
// dlopen (once per process), resolves its exports, and records every event
// the library posts. A test may run code inside the callback (OnEvent).
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "net_layer/talvo/talvo.h"
#include "support/event_recorder.h"
#include "support/wait_until.h"

namespace talvo_test {

// An export of the library by name, null when the library or the name is
// missing. The library is loaded on first use and kept for the process.
inline void* TalvoSymbol(const char* name) {
  static void* const lib = ::dlopen(ZV_PROGRAM_DIR "/libtalvo.so", RTLD_NOW | RTLD_LOCAL);
  return lib != nullptr ? ::dlsym(lib, name) : nullptr;
}
// The same, with the prototype F.
template <typename F>
F Export(const char* name) {
  return reinterpret_cast<F>(TalvoSymbol(name));
}
// The export of that name with its own prototype, e.g. TALVO_FN(NConnP2PStop)(conn, ...).
#define TALVO_FN(name) ::talvo_test::Export<decltype(&::name)>(#name)
// A member holding the export of that name, called by the same name.
#define TALVO_EXPORT(name) decltype(&::name) name = TALVO_FN(name)

struct TalvoApi {
  decltype(&NConnInit) Init;
  decltype(&NConnUnInit) UnInit;
  decltype(&NConnLogin) Login;
  decltype(&NConnDestory) Destory;
  decltype(&NConnGetStatus) GetStatus;
  decltype(&NConnSetReady) SetReady;
  decltype(&NConnGetServerTime) GetServerTime;
  decltype(&NConnGetSessionKey) GetSessionKey;
  decltype(&NConnAddTask) AddTask;
  decltype(&NConnAddTaskStrData) AddTaskStrData;
  decltype(&NConnShakeFriendChatWindow) ShakeFriendChatWindow;
  decltype(&NQueryUrl) QueryUrl;
  decltype(&NQueryEboardServerAddress) QueryEboardServerAddress;
  decltype(&NQueryFileServerAddress) QueryFileServerAddress;
  decltype(&NQueryIceServerAddress) QueryIceServerAddress;
  decltype(&NQueryUrl_HomePage) QueryUrl_HomePage;
  decltype(&NQueryUrl_RegNewUser) QueryUrl_RegNewUser;
  decltype(&NQueryUrl_GetPassword) QueryUrl_GetPassword;
  decltype(&NQueryUrl_SetupFile) QueryUrl_SetupFile;
  decltype(&NQuery_SetupFileSize) Query_SetupFileSize;
  decltype(&NQueryUrl_UpdateCheck) QueryUrl_UpdateCheck;
  decltype(&NResourceUrl) ResourceUrl;
};

// The exports every session test uses.
inline const TalvoApi& Talvo() {
  static const TalvoApi api = [] {
    TalvoApi a{};
    auto get = [](auto& fn, const char* name) {
      fn = Export<std::remove_reference_t<decltype(fn)>>(name);
    };
    get(a.Init, "NConnInit");
    get(a.UnInit, "NConnUnInit");
    get(a.Login, "NConnLogin");
    get(a.Destory, "NConnDestory");
    get(a.GetStatus, "NConnGetStatus");
    get(a.SetReady, "NConnSetReady");
    get(a.GetServerTime, "NConnGetServerTime");
    get(a.GetSessionKey, "NConnGetSessionKey");
    get(a.AddTask, "NConnAddTask");
    get(a.AddTaskStrData, "NConnAddTaskStrData");
    get(a.ShakeFriendChatWindow, "NConnShakeFriendChatWindow");
    get(a.QueryUrl, "NQueryUrl");
    get(a.QueryEboardServerAddress, "NQueryEboardServerAddress");
    get(a.QueryFileServerAddress, "NQueryFileServerAddress");
    get(a.QueryIceServerAddress, "NQueryIceServerAddress");
    get(a.QueryUrl_HomePage, "NQueryUrl_HomePage");
    get(a.QueryUrl_RegNewUser, "NQueryUrl_RegNewUser");
    get(a.QueryUrl_GetPassword, "NQueryUrl_GetPassword");
    get(a.QueryUrl_SetupFile, "NQueryUrl_SetupFile");
    get(a.Query_SetupFileSize, "NQuery_SetupFileSize");
    get(a.QueryUrl_UpdateCheck, "NQueryUrl_UpdateCheck");
    get(a.ResourceUrl, "NResourceUrl");
    return a;
  }();
  return api;
}

struct Event {
  int32_t context = 0;
  int64_t userid = 0;
  int32_t id = 0;
  int32_t result = 0;
  int64_t target = 0;
  bool has_msg = false;
  std::string msg;
  std::vector<uint8_t> data;
  int32_t count = 0;
  int32_t length = 0;
  std::thread::id thread;

  template <typename Rec>
  Rec Record(size_t index = 0) const {
    Rec rec{};
    if ((index + 1) * sizeof(Rec) <= data.size())
      std::memcpy(&rec, data.data() + index * sizeof(Rec), sizeof(Rec));
    return rec;
  }
};

// Every event the library posts, in order.
class EventLog : public zv_test::EventRecorder<Event> {
 public:
  static EventLog& Get() {
    static EventLog log;
    return log;
  }

  static int32_t Callback(int32_t context, int64_t userid, int32_t event, int32_t result,
                          int64_t target, const char* msg, const void* data, int32_t count,
                          int32_t length) {
    Event e;
    e.context = context;
    e.userid = userid;
    e.id = event;
    e.result = result;
    e.target = target;
    e.has_msg = msg != nullptr;
    if (msg != nullptr) e.msg = msg;
    if (data != nullptr && length > 0)
      e.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    e.count = count;
    e.length = length;
    e.thread = std::this_thread::get_id();
    EventLog& log = Get();
    std::function<void(const Event&)> hook;
    {
      std::lock_guard<std::mutex> hold(log.m_hook_lock);
      hook = log.m_hook;
    }
    log.Add(e);
    if (hook) hook(e);
    return 0;
  }

  void Clear() {
    EventRecorder::Clear();
    std::lock_guard<std::mutex> hold(m_hook_lock);
    m_hook = nullptr;
  }
  // Runs inside the callback, after the event is recorded.
  void OnEvent(std::function<void(const Event&)> hook) {
    std::lock_guard<std::mutex> hold(m_hook_lock);
    m_hook = std::move(hook);
  }
  std::vector<Event> Events() { return All(); }
  std::vector<Event> Events(int32_t id) {
    return Where([id](const Event& e) { return e.id == id; });
  }
  // Waits until n events match; the last of them, or an Event with id 0
  // and a test failure that names what was awaited and the events seen.
  Event WaitFor(const std::function<bool(const Event&)>& match, size_t n = 1,
                std::chrono::milliseconds timeout = test_support::kWaitBound,
                const std::string& what = "a matching event") {
    std::optional<Event> found = WaitForNth(match, n, timeout);
    if (found) return *found;
    std::ostringstream seen;
    for (const Event& e : All()) seen << ' ' << e.id << '/' << e.result;
    ADD_FAILURE() << "event " << n << " of " << what << " not posted within " << timeout.count()
                  << " ms; posted (id/result):" << seen.str();
    return Event{};
  }
  Event WaitForId(int32_t id, size_t n = 1,
                  std::chrono::milliseconds timeout = test_support::kWaitBound) {
    return WaitFor([id](const Event& e) { return e.id == id; }, n, timeout,
                   "id " + std::to_string(id));
  }

 private:
  std::mutex m_hook_lock;
  std::function<void(const Event&)> m_hook;
};

}  // namespace talvo_test
