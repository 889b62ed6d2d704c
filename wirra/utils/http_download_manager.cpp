// The download manager's task list and the url decoration.
#include "wirra/utils/http_download_manager.h"

#include <string_view>

#include "common/path_utils.h"
#include "common/url_utils.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

HttpDownloadManager::HttpDownloadManager() = default;

// Takes every task, finished or not, out of the list and destroys them after the lock is released;
// each destruction stops and joins that task's thread.
HttpDownloadManager::~HttpDownloadManager() { RemoveTasks(false); }

void HttpDownloadManager::SetTransferLimits(const platform::http::Options& limits) {
  // Only tasks started after this call see the new limits, because Add copies limits_ into each
  // task when it starts it.
  platform::MutexLock hold(lock_);
  limits_ = limits;
}

// Moves each selected task into out and erases it from tasks_, keeping the order of those left;
// the caller destroys what it took after this returns, so no task destructor runs under the lock.
void HttpDownloadManager::TakeTasks(bool only_finished,
                                    std::vector<std::unique_ptr<HttpDownloadTask>>& out) {
  platform::MutexLock hold(lock_);
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if (!only_finished || (*it)->finished()) {
      out.push_back(std::move(*it));
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

int HttpDownloadManager::RemoveTasks(bool only_finished) {
  std::vector<std::unique_ptr<HttpDownloadTask>> removed;
  TakeTasks(only_finished, removed);
  const int count = int(removed.size());
  removed.clear();  // joins the threads, outside the lock
  return count;
}

bool HttpDownloadManager::CancelTask(int32_t taskid) {
  // Finished tasks are swept first, so an id whose thread has already ended is no longer listed
  // and the call returns false for it.
  RemoveTasks(true);
  std::unique_ptr<HttpDownloadTask> task;
  {
    platform::MutexLock hold(lock_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if ((*it)->id() == taskid) {
        // The task is moved out here and destroyed only at the return, after the inner scope has
        // released the lock.
        task = std::move(*it);
        tasks_.erase(it);
        break;
      }
    }
  }
  return task != nullptr;  // destroyed here: stopped and joined
}

int32_t HttpDownloadManager::GetWebPage(const std::string& url,
                                        std::shared_ptr<HttpDownloadTaskObserver> observer,
                                        PageReplies replies) {
  return Add(Kind::kGet, url, std::string(), 0, std::move(observer), replies);
}

int32_t HttpDownloadManager::PostWebPage(const std::string& url, const std::string& post_data,
                                         std::shared_ptr<HttpDownloadTaskObserver> observer) {
  return Add(Kind::kPost, url, post_data, 0, std::move(observer));
}

int32_t HttpDownloadManager::DownloadFile(const std::string& url, const std::string& target_path,
                                          int64_t total,
                                          std::shared_ptr<HttpDownloadTaskObserver> observer) {
  return Add(Kind::kFile, url, target_path, total, std::move(observer));
}

// Folds the three public requests into one: second is the post data for kPost, the target path for
// kFile, and unused for kGet.
int32_t HttpDownloadManager::Add(Kind kind, const std::string& url, const std::string& second,
                                 int64_t total,
                                 std::shared_ptr<HttpDownloadTaskObserver> observer,
                                 PageReplies replies) {
  RemoveTasks(true);
  const std::string decorated = DecorateUrl(url);
  platform::MutexLock hold(lock_);
  for (const auto& task : tasks_) {
    // A task whose report has begun is never joined, because its observer call may already be
    // under way and a new observer would get nothing.
    if (task->url() != decorated || task->reporting()) continue;
    const bool same = kind == Kind::kGet ||
                      (kind == Kind::kPost && task->post_data() == second) ||
                      (kind == Kind::kFile && task->target_path() == second);
    if (same) return task->id();  // the new observer is released
  }
  // The id is taken before start, so a request that fails still uses up a number: after ids 1 and
  // 2, a failed third request returns 0 and the next one gets 4.
  const int32_t id = ++last_id_;
  auto task = kind == Kind::kFile
                  ? std::make_unique<HttpDownloadTask>(id, std::move(observer), decorated,
                                                       second, total)
                  : std::make_unique<HttpDownloadTask>(
                        id, std::move(observer), decorated,
                        kind == Kind::kPost ? second : std::string(), replies);
  if (!task->start(limits_)) return 0;
  // Only a task that started is listed, so the lookups above never join a task that will not run.
  tasks_.push_back(std::move(task));
  return id;
}

bool HttpDownloadManager::GetInCurrentThread(const std::string& url, const std::string& post_data,
                                             std::string& out) {
  // Cleared first because the fetch appends the body to out.
  out.clear();
  const std::string decorated = DecorateUrl(url);
  platform::http::Options limits;
  {
    // The limits are copied under the lock so the blocking transfer runs without holding it.
    platform::MutexLock hold(lock_);
    limits = limits_;
  }
  const bool success = HttpFetchInCurrentThread(decorated, post_data, limits, out);
  WLOG(TRACE) << "HttpDownloadManager::GetInCurrentThread " << (success ? "success" : "fail")
              << "  real_url=" << decorated << "  url=" << url << "  get=" << out;
  return success;
}

std::string HttpDownloadManager::DecorateUrl(const std::string& url) const {
  int64_t userid;
  std::string sessionkey;
  {
    platform::MutexLock hold(lock_);
    userid = userid_;
    sessionkey = sessionkey_;
  }
  std::string separator;
  // A url that already has a query is decorated whatever it names, and the new pairs are joined
  // with '&'.
  if (url.find('?') != std::string::npos) {
    separator = "&";
  } else {
    char name[1024];
    char extension[1024];
    common::GetFileNameFromUrl(url.c_str(), name, sizeof name);
    common::GetFileExtensionLower(name, extension, sizeof extension);
    const std::string_view ext(extension);
    if (ext != ".php" && ext != ".asp" && ext != ".shtml" && ext != ".html") return url;
    separator = "?";
  }
  std::string out = url;
  if (url.find("userid=") == std::string::npos) {
    out += separator + "userid=" + std::to_string(userid);
    separator = "&";
  }
  if (url.find("sessionkey=") == std::string::npos) out += separator + "sessionkey=" + sessionkey;
  return out;
}

}  // namespace wirra
