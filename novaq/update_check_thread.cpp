// The update check thread.
#include "novaq/update_check_thread.h"

#include <atomic>
#include <climits>
#include <stdexcept>

#include "net_layer/talvo/core/user_folders.h"
#include "novaq/local_database.h"
#include "novaq/novaq_log.h"
#include "novaq/transfer.h"
#include "novaq/update_util.h"
#include "platform/crash/crash.h"
#include "platform/files/files.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace novaq {

namespace {

std::atomic<UpdateEventCallback> g_check_callback{nullptr};
thread_local bool t_in_check_callback = false;

constexpr int32_t kRetryWaitMs = 60000;

CheckHooks& TheHooks() {
  static CheckHooks hooks;
  return hooks;
}

uint32_t CheckTickNow() {
  const CheckHooks& hooks = TheHooks();
  return hooks.tick ? hooks.tick() : talvo::TickNow();
}

// Calls the host's check callback, when one is stored.
void PostCheckEvent(int32_t event, int32_t a, int32_t b, const char* text) {
  CallHostCallback(g_check_callback, t_in_check_callback, event, a, b, text);
}

}  // namespace

CheckHooksForTesting::CheckHooksForTesting() : ScopedHooks(TheHooks(), CheckHooks()) {}

void SetCheckCallback(UpdateEventCallback callback) { g_check_callback.store(callback); }

bool InCheckCallback() { return t_in_check_callback; }

void OnVersionFileProgress(int32_t total, int32_t done, const char* url) { PostCheckEvent(UPDATE_EVENT_PROGRESS, total, done, url); }

bool CheckAllFilesMd5(const UpdatePendingVersion& pending) {
  for (const UpdateFileRecord& record : pending.files) {
    if (!Md5FileCheck(record)) return false;
  }
  return true;
}

// Held by the check thread while it runs and by its CUpdateCheckThread.
class UpdateCheck {
 public:
  UpdateCheck(std::string check_url, std::string file_base_url, std::string local_version, int32_t interval_second)
      : check_url_(std::move(check_url)),
        file_base_url_(std::move(file_base_url)),
        local_version_(std::move(local_version)),
        wait_ms_(interval_second <= 0                  ? 0
                 : interval_second >= INT32_MAX / 1000 ? INT32_MAX
                                                       : interval_second * 1000) {}

  void RequestStop() EXCLUDES(wake_lock_);
  // The loop of the thread: a pass whenever the wait has passed since the
  // last one, until the stop flag is set.
  void DoExecute() EXCLUDES(wake_lock_);
  // Told once by the thread at its end and once by the owner when it no
  // longer waits for it (joined it, or handed it to the reaper): the later
  // of the two logs that the check is gone.
  void EndOfOneSide();

 private:
  bool DownAndParseWebConfig();
  bool DownloadVersionFiles();
  bool DownloadOneFile(UpdateFileRecord& record);

  UpdatePendingVersion pending_;
  const std::string check_url_;
  const std::string file_base_url_;
  const std::string local_version_;
  const int32_t wait_ms_;
  std::atomic<bool> stop_{false};
  uint32_t last_pass_tick_ = 0;
  platform::Mutex wake_lock_;
  platform::CondVar wake_;  // the stop flag set
  std::atomic<bool> one_side_ended_{false};
};

namespace {

// The thread's work inside the crash guard: an exception escaping a pass
// leaves a dump in the debug-log folder and ends the thread only.
void UpdateCheckThreadGuard(UpdateCheck* check) {
  const bool normal = platform::RunGuarded(
      "update_thread", GetDebugLogFolder(), [check] { check->DoExecute(); }, "dump-update_thread-%d_%d.dmp");
  if (!normal) LogMessage("exception occur, GetExceptionCode = %d \n", 0);
}

void UpdateCheckThreadProc(UpdateCheck* check) {
  LogMessage("updatethread started ...");
  UpdateCheckThreadGuard(check);
  LogMessage("updatethread:  退出 ");
}

}  // namespace

CUpdateCheckThread::CUpdateCheckThread(std::string check_url, std::string file_base_url, std::string local_version,
                                       int32_t interval_second) {
  LogMessage("CUpdateCheckThread create update_check_url=%s  ", check_url.c_str());
  check_ = std::make_shared<UpdateCheck>(std::move(check_url), std::move(file_base_url), std::move(local_version),
                                         interval_second);
  const bool started = thread_.Start("update_thread", [check = check_](std::stop_token) {
    UpdateCheckThreadProc(check.get());
    check->EndOfOneSide();
  });
  if (!started) throw std::runtime_error("cannot start the check thread");
}

CUpdateCheckThread::~CUpdateCheckThread() {
  if (!thread_.Joinable()) return;
  check_->RequestStop();
  if (InCheckCallback()) {
    // The thread, or the file download it waits for, is calling back here.
    thread_.HandToReaper();
  } else {
    thread_.Join();
  }
  check_->EndOfOneSide();
}

void UpdateCheck::RequestStop() {
  {
    platform::MutexLock hold(wake_lock_);
    stop_ = true;
  }
  wake_.NotifyAll();
}

void UpdateCheck::EndOfOneSide() {
  if (one_side_ended_.exchange(true)) {
    LogMessage("CUpdateCheckThread destory update_check_url=%s  ", check_url_.c_str());
  }
}

void UpdateCheck::DoExecute() {
  int32_t wait = wait_ms_;
  while (!stop_) {
    // The last pass counts as tick 0 before the first one: within one
    // interval of the system's start the first pass waits.
    if (talvo::TickElapsedAt(last_pass_tick_, static_cast<uint32_t>(wait), CheckTickNow())) {
      if (!DownAndParseWebConfig()) {
        LogMessage("CUpdateCheckThread DoExecute !DownAndParseWebConfig");
        wait = kRetryWaitMs;
      } else if (!DownloadVersionFiles()) {
        LogMessage("CUpdateCheckThread DoExecute !DownloadVersionFiles");
        wait = kRetryWaitMs;
      } else {
        wait = wait_ms_;
      }
      last_pass_tick_ = CheckTickNow();
      continue;
    }
    platform::MutexLock hold(wake_lock_);
    if (!stop_) wake_.WaitFor(wake_lock_, std::chrono::milliseconds(1000));
  }
}

bool UpdateCheck::DownAndParseWebConfig() {
  pending_.Clear();
  const std::string url = (check_url_ + "?localverion=" + local_version_).substr(0, 1023);
  FetchLimits limits;
  limits.stop = &stop_;
  limits.max_bytes = kMaxVersionDocument;
  std::string text;
  const FetchOutcome outcome = FetchText(url, limits, text);
  if (outcome != FetchOutcome::kOk) {
    LogMessage("CUpdateCheckThread version document not fetched (%d) url=%s", static_cast<int>(outcome), url.c_str());
    return false;
  }
  if (const platform::Status read = ParseVersionDocument(text, local_version_, file_base_url_, pending_);
      !read.ok()) {
    LogMessage("CUpdateCheckThread version document refused: %s url=%s", read.message().c_str(), url.c_str());
    return false;
  }
  LogMessage("CUpdateCheckThread version document read: version=%s files=%d", pending_.version.c_str(),
             static_cast<int>(pending_.files.size()));
  return true;
}

bool UpdateCheck::DownloadOneFile(UpdateFileRecord& record) {
  PostCheckEvent(UPDATE_EVENT_FILE_START, record.size, 0, record.src);
  const std::string local_path = GetUpdateFileLocalPath(record);
  if (local_path.empty()) return false;
  // The file arrives under a temporary name and is put in place only after
  // its digest matched.
  const std::string part = local_path + ".part";
  const std::string url = ConvertAnsiToUtf8Text(record.src);
  FetchLimits limits;
  limits.stop = &stop_;
  const FetchOutcome outcome =
      FetchFile(url, part, static_cast<uint32_t>(record.size), limits, [url](uint32_t total, uint32_t done) {
        OnVersionFileProgress(static_cast<int32_t>(total), static_cast<int32_t>(done), url.c_str());
      });
  if (outcome != FetchOutcome::kOk) {
    LogMessage("CUpdateCheckThread download failed (%d) src=%s", static_cast<int>(outcome), record.src);
    if (outcome != FetchOutcome::kStopped) PostCheckEvent(UPDATE_EVENT_FAILED, record.size, 0, record.src);
    return false;
  }
  const std::string digest = CMd5::FileDigest(part);
  if (digest != record.md5) {
    LogMessage("CUpdateCheckThread digest mismatch, deleted src=%s md5=%s got=%s", record.src, record.md5,
               digest.c_str());
    platform::RemoveFile(part);
  } else if (!platform::RenamePath(part, local_path)) {
    LogMessage("CUpdateCheckThread cannot put in place, deleted %s", local_path.c_str());
    platform::RemoveFile(part);
  }
  PostCheckEvent(UPDATE_EVENT_FILE_DONE, record.size, 0, record.src);
  return true;
}

bool UpdateCheck::DownloadVersionFiles() {
  if (pending_.version.empty() || pending_.files.empty()) return true;
  const int32_t total = pending_.TotalSize();
  PostCheckEvent(UPDATE_EVENT_FILES_PENDING, total, 0, pending_.version.c_str());

  for (UpdateFileRecord& record : pending_.files) {
    if (stop_) return false;
    platform::CopyBounded(record.updatever, sizeof record.updatever, pending_.version);
    if (Md5FileCheck(record)) continue;
    if (!DownloadOneFile(record)) return false;
  }
  if (!CheckAllFilesMd5(pending_)) return false;
  if (!GetLocalDatabase()->SetVersionReady(pending_)) {
    LogMessage("CUpdateCheckThread ready version %s not stored", pending_.version.c_str());
    return false;
  }
  PostCheckEvent(UPDATE_EVENT_READY, total, total, pending_.version.c_str());
  return true;
}

}  // namespace novaq
