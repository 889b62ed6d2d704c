// A host of libwirra.so for the tests, written against wirra.h only: it
// loads the library with dlopen, as the desktop client does, finds every
// export by its name, and records what reaches its NetEventObserver.
#pragma once

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/event_recorder.h"
#include "support/wait_until.h"
#include "wirra/conn/wirra.h"

namespace wirra_test {

// One observer call. Fields the operation does not carry stay empty.
struct NetEvent {
  // Add always overwrites this with the Slot of the observer call, so no recorded event keeps -1.
  int slot = -1;
  int taskid = 0;
  int module = 0, cmd = 0;
  std::string data{};  // body, text or error text
  int err_type = 0, err_code = 0;
  std::string a{}, b{}, c{};  // host/url/name/version..., cgi/path/fileid..., further texts
  std::string user_data{};
  int user_int = 0;
  int64_t n1 = 0, n2 = 0;  // sizes, userid
  int value = 0;           // status, result, reason, filesize
  bool flag = false;
  // Set in Add to the thread that made the observer call, so tests can compare which threads
  // delivered events.
  std::thread::id thread{};
};

// One enumerator per observer method, in the order EventLog overrides them; kSlotCount follows the
// last and equals the number of slots, 20.
enum Slot {
  kOnTaskResponse, kOnTaskFail, kOnHttpTaskResponse, kOnHttpTaskFail, kOnServerPush,
  kOnNetworkStatusChange, kOnLoginResult, kOnLogOut, kOnGetVersionInfo, kOnUploadBeginFile,
  kOnUploadEndFile, kOnUploadEndFileFail, kOnUploadWork, kOnUploadAllFinish,
  kOnDownloadFileBegin, kOnDownloadFileFinish, kOnDownloadFileFail, kOnDownloadProcess,
  kOnGetTextFinish, kOnGetTextFail, kSlotCount
};

// Each override passes its slot, user data and user int to Add, with its other arguments packed
// into a NetEvent through designated initializers. Those initializers must name fields in
// NetEvent's declaration order, so reordering NetEvent's fields breaks these calls at compile
// time.
class EventLog : public NetEventObserver {
 public:
  std::vector<NetEvent> Events() { return recorder_.All(); }
  std::vector<NetEvent> Of(int slot) {
    return recorder_.Where([slot](const NetEvent& e) { return e.slot == slot; });
  }
  // Waits until pred holds on the events (false after timeout_ms).
  bool WaitFor(const std::function<bool(const std::vector<NetEvent>&)>& pred,
               int timeout_ms = static_cast<int>(test_support::kWaitBound.count())) {
    return recorder_.WaitUntil(pred, std::chrono::milliseconds(timeout_ms));
  }
  // Counts events of the slot and accepts at least count of them: with count 2 and three
  // kOnTaskFail events recorded, the wait ends true.
  bool WaitCount(int slot, size_t count,
                 int timeout_ms = static_cast<int>(test_support::kWaitBound.count())) {
    return WaitFor([&](const std::vector<NetEvent>& events) {
      size_t n = 0;
      for (const NetEvent& e : events) n += e.slot == slot ? 1 : 0;
      return n >= count;
    }, timeout_ms);
  }
  size_t size() { return recorder_.size(); }
  // Runs inside the next observer call of the slot (once).
  void OnNext(int slot, std::function<void()> action) {
    std::lock_guard<std::mutex> guard(hook_lock_);
    hook_slot_ = slot;
    hook_ = std::move(action);
  }

  // module and cmd arrive as uint16_t and widen into the int fields, so 65535 stays 65535.
  void OnTaskResponse(int taskid, uint16_t module, uint16_t cmd, const char* data, int len,
                      const char* user_data, int user_int) override {
    Add(kOnTaskResponse, user_data, user_int,
        {.taskid = taskid, .module = module, .cmd = cmd, .data = Bytes(data, len)});
  }
  void OnTaskFail(int taskid, uint16_t module, uint16_t cmd, int err_type, int err_code,
                  const char* user_data, int user_int) override {
    Add(kOnTaskFail, user_data, user_int,
        {.taskid = taskid, .module = module, .cmd = cmd, .err_type = err_type,
         .err_code = err_code});
  }
  void OnHttpTaskResponse(int taskid, const char* host, const char* cgi, const char* data, int len,
                          const char* user_data, int user_int) override {
    Add(kOnHttpTaskResponse, user_data, user_int,
        {.taskid = taskid, .data = Bytes(data, len), .a = Text(host), .b = Text(cgi)});
  }
  void OnHttpTaskFail(int taskid, const char* host, const char* cgi, int err_type, int err_code,
                      const char* user_data, int user_int) override {
    Add(kOnHttpTaskFail, user_data, user_int,
        {.taskid = taskid, .err_type = err_type, .err_code = err_code, .a = Text(host),
         .b = Text(cgi)});
  }
  // A push has no user data, so the recorded user_data is empty and user_int is 0.
  void OnServerPush(uint16_t module, uint16_t cmd, const char* data, int len) override {
    Add(kOnServerPush, nullptr, 0, {.module = module, .cmd = cmd, .data = Bytes(data, len)});
  }
  // The status is kept as its integer in value; compare it against NetworkStatus values.
  void OnNetworkStatusChange(NetworkStatus status) override {
    Add(kOnNetworkStatusChange, nullptr, 0, {.value = status});
  }
  void OnLoginResult(LoginResult result, int64_t userid) override {
    Add(kOnLoginResult, nullptr, 0, {.n1 = userid, .value = result});
  }
  void OnLogOut(LogoutReason reason) override { Add(kOnLogOut, nullptr, 0, {.value = reason}); }
  // Here the file size goes to value, not n1, because the callback gives it as an int.
  void OnGetVersionInfo(const char* version, const char* download_url, int filesize,
                        const char* check_url) override {
    Add(kOnGetVersionInfo, nullptr, 0,
        {.a = Text(version), .b = Text(download_url), .c = Text(check_url), .value = filesize});
  }
  void OnUploadBeginFile(int taskid, const char* filename, int64_t filesize, const char* user_data,
                         int user_value) override {
    Add(kOnUploadBeginFile, user_data, user_value,
        {.taskid = taskid, .a = Text(filename), .n1 = filesize});
  }
  void OnUploadEndFile(int taskid, const char* filename, const char* fileid, const char* user_data,
                       int user_value) override {
    Add(kOnUploadEndFile, user_data, user_value,
        {.taskid = taskid, .a = Text(filename), .b = Text(fileid)});
  }
  void OnUploadEndFileFail(int taskid, const char* filename, const char* error,
                           const char* user_data, int user_value) override {
    // The error text is stored in data, with the file name in a, matching the download and text
    // failure slots.
    Add(kOnUploadEndFileFail, user_data, user_value,
        {.taskid = taskid, .data = Text(error), .a = Text(filename)});
  }
  void OnUploadWork(int taskid, const char* filename, int64_t filesize, int64_t uploaded,
                    const char* user_data, int user_value) override {
    Add(kOnUploadWork, user_data, user_value,
        {.taskid = taskid, .a = Text(filename), .n1 = filesize, .n2 = uploaded});
  }
  // all_ok is the only argument recorded in flag.
  void OnUploadAllFinish(int taskid, bool all_ok, const char* file_resid_list,
                         const char* user_data, int user_value) override {
    Add(kOnUploadAllFinish, user_data, user_value,
        {.taskid = taskid, .a = Text(file_resid_list), .flag = all_ok});
  }
  void OnDownloadFileBegin(int taskid, const char* url, const char* path, int64_t total,
                           const char* user_data, int user_int) override {
    Add(kOnDownloadFileBegin, user_data, user_int,
        {.taskid = taskid, .a = Text(url), .b = Text(path), .n1 = total});
  }
  void OnDownloadFileFinish(int taskid, const char* url, const char* path, const char* user_data,
                            int user_int) override {
    Add(kOnDownloadFileFinish, user_data, user_int,
        {.taskid = taskid, .a = Text(url), .b = Text(path)});
  }
  void OnDownloadFileFail(int taskid, const char* url, const char* path, const char* errmsg,
                          const char* user_data, int user_int) override {
    Add(kOnDownloadFileFail, user_data, user_int,
        {.taskid = taskid, .data = Text(errmsg), .a = Text(url), .b = Text(path)});
  }
  void OnDownloadProcess(int taskid, const char* url, const char* path, int64_t total, int64_t done,
                         const char* user_data, int user_int) override {
    Add(kOnDownloadProcess, user_data, user_int,
        {.taskid = taskid, .a = Text(url), .b = Text(path), .n1 = total, .n2 = done});
  }
  void OnGetTextFinish(int taskid, const char* url, const char* text, const char* user_data,
                       int user_int) override {
    Add(kOnGetTextFinish, user_data, user_int,
        {.taskid = taskid, .data = Text(text), .a = Text(url)});
  }
  void OnGetTextFail(int taskid, const char* url, const char* errmsg, const char* user_data,
                     int user_int) override {
    Add(kOnGetTextFail, user_data, user_int,
        {.taskid = taskid, .data = Text(errmsg), .a = Text(url)});
  }

 private:
  // Null becomes an empty string, so a recorded event cannot tell a null text from an empty one.
  static std::string Text(const char* s) { return s != nullptr ? s : ""; }
  // Copies by length, so zero bytes inside a body survive; null data or a length of 0 or less
  // gives an empty body.
  static std::string Bytes(const char* data, int len) {
    return data != nullptr && len > 0 ? std::string(data, static_cast<size_t>(len)) : std::string();
  }
  // Records e as a call of slot, on this thread, after running the hook
  // waiting for that slot.
  void Add(int slot, const char* user_data, int user_int, NetEvent e) {
    // The slot, user fields and thread are filled here rather than by each override, so every
    // recorded event carries them.
    e.slot = slot;
    e.user_data = Text(user_data);
    e.user_int = user_int;
    e.thread = std::this_thread::get_id();
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> guard(hook_lock_);
      // The hook is moved out and cleared under the lock, so it runs at most once even if two
      // threads call the same slot together.
      if (hook_ && hook_slot_ == e.slot) hook = std::move(hook_), hook_ = nullptr;
    }
    // The hook runs outside the lock, so an action that calls OnNext again does not deadlock. It
    // runs before the event is recorded, so a waiter on this slot sees the event only after the
    // action returns.
    if (hook) hook();
    recorder_.Add(std::move(e));
  }

  // Holds every recorded event; hook_lock_ guards only hook_slot_ and hook_.
  zv_test::EventRecorder<NetEvent> recorder_;
  std::mutex hook_lock_;
  // -1 matches no Slot, so no hook fires until OnNext sets one.
  int hook_slot_ = -1;
  std::function<void()> hook_;
};

// libwirra.so from the build's program folder, loaded once per process and
// never unloaded (its singletons live until the process ends).
class WirraLibrary {
  // Members initialise in declaration order. If this field came after the export pointers, its
  // default would run after them and reset the opened handle to nullptr.
  void* handle_ = nullptr;  // first: the members below set it as they are made

 public:
  // Built on the first call. If a Find throws during construction, the exception reaches the
  // caller and the next Get tries construction again.
  static WirraLibrary& Get() {
    static WirraLibrary library;
    return library;
  }
  void* handle() const { return handle_; }

// Each member takes the pointer type of the function declared in wirra.h, and its initializer
// looks up the export under the same name, turned into a string.
#define WIRRA_TEST_EXPORT(name) decltype(&::name) name = Find<decltype(&::name)>(#name)
  WIRRA_TEST_EXPORT(NetInit);
  WIRRA_TEST_EXPORT(NetUnInit);
  WIRRA_TEST_EXPORT(NetLogin);
  WIRRA_TEST_EXPORT(NetLoginByToken);
  WIRRA_TEST_EXPORT(NetCancelLogin);
  WIRRA_TEST_EXPORT(NetLogout);
  WIRRA_TEST_EXPORT(NetGetSessionKey);
  WIRRA_TEST_EXPORT(NetGetServerTime);
  WIRRA_TEST_EXPORT(NetGetNetworkStatus);
  WIRRA_TEST_EXPORT(NetOnForeground);
  WIRRA_TEST_EXPORT(NetOnNetworkChange);
  WIRRA_TEST_EXPORT(NetQueryWebConfig);
  WIRRA_TEST_EXPORT(NetQueryWebUrl);
  WIRRA_TEST_EXPORT(NetQueryWebApi);
  WIRRA_TEST_EXPORT(NetGetSchoolGrade);
  WIRRA_TEST_EXPORT(NetSendTask);
  WIRRA_TEST_EXPORT(NetSendHttpTask);
  WIRRA_TEST_EXPORT(NetUploadFile);
  WIRRA_TEST_EXPORT(NetCancelUpload);
  WIRRA_TEST_EXPORT(NetDownloadWebFile);
  WIRRA_TEST_EXPORT(NetCancelDownload);
  WIRRA_TEST_EXPORT(NetGetWebPage);
  WIRRA_TEST_EXPORT(NetGetWebPageBlock);
  WIRRA_TEST_EXPORT(NetSetAesCryptKey);
  WIRRA_TEST_EXPORT(NetAesEncryptData);
  WIRRA_TEST_EXPORT(NetAesDecryptData);
  WIRRA_TEST_EXPORT(NetAesEncryptString);
  WIRRA_TEST_EXPORT(NetAesDecryptString);
  WIRRA_TEST_EXPORT(NetAesEncryptStringBase64);
  WIRRA_TEST_EXPORT(NetGetStringParamFromNetData);
  WIRRA_TEST_EXPORT(NetCheckMobilePhoneAvailable);
  WIRRA_TEST_EXPORT(NetGetCaptcha);
  WIRRA_TEST_EXPORT(NetSendCaptcha);
  WIRRA_TEST_EXPORT(NetRegisterNewUser);
  WIRRA_TEST_EXPORT(NetModifyPassword);
#undef WIRRA_TEST_EXPORT

 private:
  // Private, so the only instance is the one Get creates.
  WirraLibrary() = default;
  template <typename F>
  F Find(const char* name) {
    // The library is opened by the first export lookup. RTLD_NOW resolves all its undefined
    // symbols at load, so a missing dependency fails here rather than at a later call. RTLD_LOCAL
    // keeps its symbols out of the global lookup.
    if (handle_ == nullptr) {
      handle_ = dlopen(ZV_PROGRAM_DIR "/libwirra.so", RTLD_NOW | RTLD_LOCAL);
      if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    void* p = dlsym(handle_, name);
    // A missing export throws, which aborts construction of the whole WirraLibrary.
    if (p == nullptr) throw std::runtime_error(std::string("missing export ") + name);
    // dlsym gives an object pointer; converting it to a function pointer is conditionally
    // supported in C++ but allowed by POSIX for dlsym results.
    return reinterpret_cast<F>(p);
  }
};

}  // namespace wirra_test
