// HttpDownloadManager: the list of running page and file requests of the
// library, their ids, cancelling, and the blocking page fetch.
//
// Ids run from 1, one per request made (also when its start fails). A request
// for what a listed task already fetches (same decorated url, and the same
// post data or target) returns that task's id; the new observer is dropped.
// A page is the reply libcurl completes, whatever its status, unless asked
// for with PageReplies::kSuccessOnly; a file needs a 2xx reply.
// Every operation first destroys the finished tasks. Tasks are always
// destroyed outside the lock, so an observer may call the manager from its
// event, even to remove its own task.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "platform/sync/mutex.h"
#include "wirra/utils/http_download_task.h"

namespace wirra {

class HttpDownloadManager {
 public:
  // The Library's manager (wirra/conn/library.h).
  static HttpDownloadManager& Instance();

  HttpDownloadManager();
  // Stops and destroys every task.
  ~HttpDownloadManager();
  HttpDownloadManager(const HttpDownloadManager&) = delete;
  HttpDownloadManager& operator=(const HttpDownloadManager&) = delete;

  // Each returns the task id, 0 when the task could not start.
  int32_t GetWebPage(const std::string& url, std::shared_ptr<HttpDownloadTaskObserver> observer,
                     PageReplies replies = PageReplies::kAnyStatus) EXCLUDES(lock_);
  int32_t PostWebPage(const std::string& url, const std::string& post_data,
                      std::shared_ptr<HttpDownloadTaskObserver> observer) EXCLUDES(lock_);
  // total 0: the size is asked first.
  int32_t DownloadFile(const std::string& url, const std::string& target_path, int64_t total,
                       std::shared_ptr<HttpDownloadTaskObserver> observer) EXCLUDES(lock_);

  // Stops the task (its failure event comes first if it was running) and
  // destroys it; false when no listed task has the id.
  bool CancelTask(int32_t taskid) EXCLUDES(lock_);
  // Destroys every task, or only the finished ones; the count.
  int RemoveTasks(bool only_finished) EXCLUDES(lock_);

  // One transfer on the calling thread, no events; out = the body. True when
  // libcurl completed it, whatever its status.
  bool GetInCurrentThread(const std::string& url, const std::string& post_data, std::string& out)
      EXCLUDES(lock_);

  // Adds "userid=" and "sessionkey=" to a url that has a query or names a
  // .php, .asp, .shtml or .html page, unless it already names them.
  std::string DecorateUrl(const std::string& url) const EXCLUDES(lock_);

  // The speed limit of every later transfer (tests shorten it).
  void SetTransferLimits(const platform::http::Options& limits) EXCLUDES(lock_);

 private:
  enum class Kind { kGet, kPost, kFile };
  int32_t Add(Kind kind, const std::string& url, const std::string& second, int64_t total,
              std::shared_ptr<HttpDownloadTaskObserver> observer,
              PageReplies replies = PageReplies::kAnyStatus) EXCLUDES(lock_);
  // Unlists the finished tasks (or all) into out, under the lock.
  void TakeTasks(bool only_finished, std::vector<std::unique_ptr<HttpDownloadTask>>& out)
      EXCLUDES(lock_);

  // Tasks are destroyed outside it (their threads call the observers).
  mutable platform::Mutex lock_;
  std::vector<std::unique_ptr<HttpDownloadTask>> tasks_ GUARDED_BY(lock_);
  int32_t last_id_ GUARDED_BY(lock_) = 0;
  int64_t userid_ GUARDED_BY(lock_) = 0;
  std::string sessionkey_ GUARDED_BY(lock_);
  platform::http::Options limits_ GUARDED_BY(lock_);
};

}  // namespace wirra
