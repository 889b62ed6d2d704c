// Stoppable, bounded downloads over talvo's file tasks.
#include "novaq/transfer.h"

#include <unistd.h>

#include <memory>

#include "net_layer/talvo/files/file_task.h"
#include "novaq/novaq_log.h"
#include "novaq/update_util.h"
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
  static talvo::CFileTaskManager* manager = NewManager();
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
  std::atomic<bool> too_big{false};
  uint64_t max_bytes = 0;
  bool report_progress = true;
  // Set by a waiter that gave up; its relay is not called any more. The relay
  // is a copy owned here, so a late call never reaches the waiter's frame.
  std::atomic<bool> abandoned{false};
  FetchProgress progress;
  std::shared_ptr<Transfer> self GUARDED_BY(lock);
};

void OnTransferProgress(int32_t, int64_t, int32_t task_id, uint32_t total, uint32_t done, const char*, void* user,
                        const char*) {
  auto* t = static_cast<Transfer*>(user);
  // A transfer starts from the beginning, so more bytes than the expected
  // size are never the file: the sender is cut off instead of filling the disk.
  if ((t->max_bytes > 0 && done > t->max_bytes) || done > total) {
    if (!t->too_big.exchange(true)) GetFetchTaskManager()->DestroyTask(task_id);
    return;
  }
  if (!t->report_progress || t->abandoned.load()) return;
  if (t->progress) t->progress(total, done);  // no lock held: it may call the host
}

void OnTransferFinish(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char*, void* user, const char*) {
  auto* t = static_cast<Transfer*>(user);
  std::shared_ptr<Transfer> keep;  // released after the lock below
  platform::MutexLock hold(t->lock);
  t->finished = true;
  t->ok = ok != 0;
  keep = std::move(t->self);
  t->done_cv.NotifyAll();
}

// After a stop request the task ends within about a second; this is the
// bound for a task that never reports back at all.
constexpr auto kStopGrace = std::chrono::seconds(15);

FetchOutcome Fetch(const std::string& url, const std::string& save_path, uint32_t task_total, bool report_progress,
                   const FetchLimits& limits, const FetchProgress& progress) {
  const std::string working = talvo::MakeDownloadingFileName(save_path);
  platform::http::RemovePartialDownload(save_path);

  auto t = std::make_shared<Transfer>();
  t->max_bytes = limits.max_bytes;
  t->report_progress = report_progress;
  t->progress = progress;
  {
    platform::MutexLock hold(t->lock);
    t->self = t;
  }
  talvo::CFileTaskManager* manager = GetFetchTaskManager();
  const int32_t id = manager->AddDownloadFileTask(0, url.c_str(), save_path.c_str(), t.get(), save_path.c_str(),
                                                  task_total, &OnTransferFinish, &OnTransferProgress);
  if (id == 0) {
    platform::MutexLock hold(t->lock);
    t->self.reset();
    return FetchOutcome::kFailed;
  }

  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> stop_sent;
  FetchOutcome reason = FetchOutcome::kFailed;
  platform::MutexLock hold(t->lock);
  while (!t->finished) {
    t->done_cv.WaitFor(t->lock, std::chrono::milliseconds(100));
    if (t->finished) break;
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
      LogMessage("FetchFile: task %d did not end after stop, url=%s", id, url.c_str());
      t->abandoned = true;
      return reason;  // the task keeps its reference to t
    }
  }
  const bool ok = t->ok;
  hold.Unlock();
  // The task's thread ends right after its finish callback; it is waited for,
  // so no transfer thread (nor its TLS library state) outlives the call.
  manager->DestroyTaskAndWait(id);

  FetchOutcome outcome = FetchOutcome::kOk;
  if (t->too_big) {
    outcome = FetchOutcome::kTooLarge;
  } else if (stop_sent) {
    outcome = reason;
  } else if (!ok || !platform::IsRegularFile(save_path) || platform::PathExists(working)) {
    outcome = FetchOutcome::kFailed;  // failed, or finished but not put in place
  }
  if (outcome != FetchOutcome::kOk) {
    platform::http::RemovePartialDownload(save_path);
    platform::RemoveFile(save_path);
  }
  return outcome;
}

}  // namespace

FetchOutcome FetchFile(const std::string& url, const std::string& save_path, uint32_t expected_size,
                       const FetchLimits& limits, const FetchProgress& progress) {
  return Fetch(url, save_path, expected_size, true, limits, progress);
}

FetchOutcome FetchText(const std::string& url, const FetchLimits& limits, std::string& out) {
  out.clear();
  static std::atomic<unsigned> counter{0};
  const std::string path =
      GetUpdateDir() + "fetch-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + ".txt";
  // The bound doubles as the task's size, so every chunk is counted against
  // it and a longer reply is cut off; it is no length, and a shorter reply
  // is whole. Those counts are not real progress and are not reported.
  const uint32_t total = limits.max_bytes > 0 && limits.max_bytes < UINT32_MAX
                             ? static_cast<uint32_t>(limits.max_bytes)
                             : UINT32_MAX;
  FetchOutcome outcome = Fetch(url, path, total, false, limits, {});
  if (outcome == FetchOutcome::kOk) {
    auto data = platform::ReadWholeFile(path);
    if (data) {
      out = std::move(*data);
    } else {
      outcome = FetchOutcome::kFailed;
    }
  }
  platform::RemoveFile(path);
  return outcome;
}

}  // namespace novaq
