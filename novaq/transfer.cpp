// Stoppable, bounded downloads and text requests over talvo's file tasks.
#include "novaq/transfer.h"

#include <memory>
#include <optional>

#include "net_layer/talvo/files/file_task.h"
#include "novaq/novaq_log.h"
#include "platform/files/files.h"
#include "platform/http/http.h"
#include "platform/sync/mutex.h"

namespace novaq {

namespace {

// No retry policy: one attempt per task. Never freed: task threads may still
// report to a manager while the process ends.
talvo::CFileTaskManager* NewManager() {
  auto* manager = new talvo::CFileTaskManager(nullptr);
  // A resumed download reports the bytes of its own transfer, from 0.
  manager->SetProgressCountsAttemptOnly(true);
  return manager;
}

// The check thread's and the offer's transfers, waited for by their callers.
talvo::CFileTaskManager* GetFetchTaskManager() {
  static talvo::CFileTaskManager* manager = [] {
    talvo::CFileTaskManager* made = NewManager();
    // A version document or an offer cut by the close is none.
    made->SetTextsHeldWhole(true);
    return made;
  }();
  return manager;
}

}  // namespace

talvo::CFileTaskManager* GetUpdateTaskManager() {
  static talvo::CFileTaskManager* manager = [] {
    talvo::CFileTaskManager* made = NewManager();
    // The installer's size is the update server's own offer: a shorter body
    // fails and stays for a resume.
    made->SetGivenSizeIsServersLength(true);
    return made;
  }();
  return manager;
}

namespace {

// Shared by the waiting thread and the task's callbacks. The task holds a
// reference (self) until its finish callback, so a waiter that gives up never
// frees what the task thread still uses.
struct Transfer {
  platform::Mutex lock;
  platform::CondVar done_cv;  // finished set
  bool finished GUARDED_BY(lock) = false;
  bool ok GUARDED_BY(lock) = false;
  std::string text GUARDED_BY(lock);  // a text task's reply
  std::atomic<bool> too_big{false};
  uint64_t max_bytes = 0;
  // Set by a waiter that gave up; its relay is not called any more. The relay
  // is a copy owned here, so a late call never reaches the waiter's frame.
  std::atomic<bool> abandoned{false};
  FetchProgress progress;
  std::shared_ptr<Transfer> self GUARDED_BY(lock);
};

std::shared_ptr<Transfer> NewTransfer(uint64_t max_bytes, const FetchProgress& progress) {
  auto t = std::make_shared<Transfer>();
  t->max_bytes = max_bytes;
  t->progress = progress;
  platform::MutexLock hold(t->lock);
  t->self = t;
  return t;
}

// For a task that did not start: nothing will call back.
void Release(Transfer& t) {
  platform::MutexLock hold(t.lock);
  t.self.reset();
}

void OnTransferProgress(int32_t, int64_t, int32_t task_id, uint32_t total, uint32_t done, const char*, void* user,
                        const char*) {
  auto* t = static_cast<Transfer*>(user);
  // A transfer starts from the beginning, so more bytes than the expected
  // size are never the file: the sender is cut off instead of filling the disk.
  if ((t->max_bytes > 0 && done > t->max_bytes) || done > total) {
    if (!t->too_big.exchange(true)) GetFetchTaskManager()->DestroyTask(task_id);
    return;
  }
  if (t->abandoned.load()) return;
  if (t->progress) t->progress(total, done);  // no lock held: it may call the host
}

void Finish(Transfer& t, uint8_t ok, const char* text) {
  std::shared_ptr<Transfer> keep;  // released after the lock below
  platform::MutexLock hold(t.lock);
  t.finished = true;
  t.ok = ok != 0;
  if (text != nullptr) t.text = text;
  keep = std::move(t.self);
  t.done_cv.NotifyAll();
}

void OnTransferFinish(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char*, void* user, const char*) {
  Finish(*static_cast<Transfer*>(user), ok, nullptr);
}

void OnTextFinish(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* reply, void* user, const char*) {
  Finish(*static_cast<Transfer*>(user), ok, reply);
}

// After a stop request the task ends within about a second; this is the
// bound for a task that never reports back at all.
constexpr auto kStopGrace = std::chrono::seconds(15);

// Waits until task id calls back, stopping it on the limits' stop flag or
// time limit. kOk when it ended on its own (ok then tells how), else why it
// was stopped; its thread has ended on return, unless it did not end within
// kStopGrace of the stop (abandoned is then set and it keeps its reference).
FetchOutcome WaitForTask(int32_t id, Transfer& t, const FetchLimits& limits, const std::string& url, bool& ok) {
  talvo::CFileTaskManager* manager = GetFetchTaskManager();
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> stop_sent;
  FetchOutcome reason = FetchOutcome::kOk;
  platform::MutexLock hold(t.lock);
  while (!t.finished) {
    t.done_cv.WaitFor(t.lock, std::chrono::milliseconds(100));
    if (t.finished) break;
    const auto now = std::chrono::steady_clock::now();
    if (!stop_sent) {
      if (limits.stop != nullptr && limits.stop->load()) {
        reason = FetchOutcome::kStopped;
      } else if (limits.time_limit && now - start > *limits.time_limit) {
        reason = FetchOutcome::kTimedOut;
      } else {
        continue;
      }
      stop_sent = now;
      hold.Unlock();
      manager->DestroyTask(id);
      hold.Lock();
    } else if (now - *stop_sent > kStopGrace) {
      LogMessage("Fetch: task %d did not end after stop, url=%s", id, url.c_str());
      t.abandoned = true;
      return reason;
    }
  }
  ok = t.ok;
  hold.Unlock();
  // The task's thread ends right after its finish callback; it is waited for,
  // so no transfer thread (nor its TLS library state) outlives the call.
  manager->DestroyTaskAndWait(id);
  return reason;
}

}  // namespace

FetchOutcome FetchFile(const std::string& url, const std::string& save_path, uint32_t expected_size,
                       const FetchLimits& limits, const FetchProgress& progress) {
  const std::string working = talvo::MakeDownloadingFileName(save_path);
  platform::http::RemovePartialDownload(save_path);
  std::shared_ptr<Transfer> t = NewTransfer(limits.max_bytes, progress);
  const int32_t id = GetFetchTaskManager()->AddDownloadFileTask(0, url.c_str(), save_path.c_str(), t.get(),
                                                                save_path.c_str(), expected_size, &OnTransferFinish,
                                                                &OnTransferProgress);
  if (id == 0) {
    Release(*t);
    return FetchOutcome::kFailed;
  }
  bool ok = false;
  FetchOutcome outcome = WaitForTask(id, *t, limits, url, ok);
  if (t->abandoned) return outcome;  // the task keeps its reference to t
  if (t->too_big) {
    outcome = FetchOutcome::kTooLarge;
  } else if (outcome == FetchOutcome::kOk &&
             (!ok || !platform::IsRegularFile(save_path) || platform::PathExists(working))) {
    outcome = FetchOutcome::kFailed;  // failed, or finished but not put in place
  }
  if (outcome != FetchOutcome::kOk) {
    platform::http::RemovePartialDownload(save_path);
    platform::RemoveFile(save_path);
  }
  return outcome;
}

FetchOutcome FetchText(const std::string& url, const FetchLimits& limits, std::string& out) {
  out.clear();
  // A text task: the body of any reply the transfer completes whole is the
  // text, whatever its status (no file to refuse it), up to the task's own
  // bound.
  std::shared_ptr<Transfer> t = NewTransfer(limits.max_bytes, {});
  const int32_t id = GetFetchTaskManager()->AddDownloadTextTask(0, url.c_str(), t.get(), &OnTextFinish, "");
  if (id == 0) {
    Release(*t);
    return FetchOutcome::kFailed;
  }
  bool ok = false;
  const FetchOutcome outcome = WaitForTask(id, *t, limits, url, ok);
  if (outcome != FetchOutcome::kOk) return outcome;
  std::string text;
  {
    platform::MutexLock hold(t->lock);
    text = std::move(t->text);
  }
  if (limits.max_bytes > 0 && text.size() > limits.max_bytes) return FetchOutcome::kTooLarge;
  if (!ok) return FetchOutcome::kFailed;
  out = std::move(text);
  return FetchOutcome::kOk;
}

}  // namespace novaq
