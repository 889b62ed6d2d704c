// HttpDownloadTask: one page or file request over the HTTP layer on a thread
// of its own, reporting to an HttpDownloadTaskObserver.
//
// A file goes to a fresh "<target>.downloading" and is renamed onto the
// target only once complete (for a body ended by the close or a 206 without
// a whole length: no shorter than the length a HEAD tells, asked then when
// the host gave the total). Up to three attempts, the second and third
// resuming at the bytes already written. Only a 2xx reply is a success.
// Destroying a running task stops it within about a second; its failure
// report ("curl error: 23") comes on its thread before the destructor
// returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/http/http.h"
#include "platform/thread/owned_thread.h"

namespace wirra {

// The receiver of a task's events, all called on the task's thread. The
// first four only log by default.
class HttpDownloadTaskObserver {
 public:
  virtual ~HttpDownloadTaskObserver() = default;

  virtual void OnProcess(int32_t taskid, int64_t file_size, int64_t finish_size);
  virtual void OnDownloadFileBegin(int32_t taskid, int64_t file_size);
  virtual void OnDownloadFileFinish(int32_t taskid);
  virtual void OnDownloadFileFail(int32_t taskid, const std::string& errmsg);
  virtual void OnGetTextFinish(int32_t taskid, const std::string& text) = 0;
  virtual void OnGetTextFail(int32_t taskid, const std::string& errmsg) = 0;
};

// How many transfers one request may make.
inline constexpr int kHttpDownloadAttempts = 3;
// The longest failure message.
inline constexpr size_t kHttpDownloadMessageBytes = 29;

// Which completed replies a page takes as its text.
enum class PageReplies {
  kAnyStatus,    // an error page the server sends is the page
  kSuccessOnly,  // a reply that is not a 2xx fails the request
};

class HttpDownloadTask {
 public:
  // A page: GET, or POST of post_data when it is not empty.
  HttpDownloadTask(int32_t id, std::shared_ptr<HttpDownloadTaskObserver> observer,
                   std::string url, std::string post_data,
                   PageReplies replies = PageReplies::kAnyStatus);
  // A file into target_path (UTF-8); total 0: its size is asked first.
  HttpDownloadTask(int32_t id, std::shared_ptr<HttpDownloadTaskObserver> observer,
                   std::string url, std::string target_path, int64_t total);
  ~HttpDownloadTask();
  HttpDownloadTask(const HttpDownloadTask&) = delete;
  HttpDownloadTask& operator=(const HttpDownloadTask&) = delete;

  // Opens the working file (file tasks) and starts the thread. False, with
  // nothing started and no event, for an empty url or a working file that
  // cannot be opened. limits: the speed limit of every transfer (its stop
  // flag is the task's own).
  bool start(const platform::http::Options& limits);

  int32_t id() const;
  // Its thread has ended (its report made, or its work ended by a crash).
  bool finished() const;
  // Its one report has begun: a new request no longer joins it.
  bool reporting() const;
  bool is_file() const;
  const std::string& url() const;
  const std::string& post_data() const;
  const std::string& target_path() const;

 private:
  // Everything the thread uses: shared with it, so that a task destroyed
  // from inside its own event leaves the thread (then the reaper's) a valid
  // state to end on.
  struct Job;
  std::shared_ptr<Job> job_;
  platform::OwnedThread thread_;
};

// One transfer on the calling thread, no retry, no events: the body of any
// reply is appended to out; true when libcurl completed it, whatever its
// status.
bool HttpFetchInCurrentThread(const std::string& url, const std::string& post_data,
                              const platform::http::Options& limits, std::string& out);

}  // namespace wirra
