// The download task's thread: size request, attempts, putting in place and
// the one report.
#include "wirra/utils/http_download_task.h"

#include <algorithm>

#include "common/data_folders.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

// The file and progress events only log by default, so an observer of pages need only supply the
// two text events.
void HttpDownloadTaskObserver::OnProcess(int32_t taskid, int64_t file_size, int64_t finish_size) {
  WLOG(TRACE) << "HttpDownloadTask OnProcess taskid= " << taskid << " file_size= " << file_size
              << " finish_size=" << finish_size;
}

void HttpDownloadTaskObserver::OnDownloadFileBegin(int32_t taskid, int64_t file_size) {
  WLOG(TRACE) << "HttpDownloadTask OnDownloadFileBegin taskid= " << taskid
              << " file_size= " << file_size;
}

void HttpDownloadTaskObserver::OnDownloadFileFinish(int32_t taskid) {
  WLOG(TRACE) << "HttpDownloadTask OnDownloadFileFinish taskid= " << taskid;
}

void HttpDownloadTaskObserver::OnDownloadFileFail(int32_t taskid, const std::string& errmsg) {
  WLOG(TRACE) << "HttpDownloadTask OnDownloadFileFail taskid= " << taskid << " errmsg= " << errmsg;
}

// The state the thread works on; the task and the thread each hold a shared_ptr to it, so it lives
// until both are gone.
struct HttpDownloadTask::Job {
  int32_t id = 0;
  // Set to 1 by the destructor and handed to the transfer layer as options.stop; the retry loop
  // also checks it before each attempt.
  std::atomic<uint8_t> stopping{0};
  // Set just before the report, it tells the manager that a new request may no longer join this
  // task.
  std::atomic<bool> reporting{false};
  std::shared_ptr<HttpDownloadTaskObserver> observer;
  std::string url;
  std::string post_data;
  std::string target_path;
  std::string text;
  bool is_file = false;
  // Files, and pages made so: a reply that is not a 2xx is a failure.
  bool needs_success_status = false;
  int64_t total = 0;
  platform::http::Options options;
  std::unique_ptr<platform::http::FileDownload> download;

  void DoDownload();
  void Report(bool success, const std::string& message);
};

namespace {

// A refusal by status, for a request that needs a 2xx reply.
bool RefusedByStatus(const platform::http::Outcome& outcome, bool needs_success_status) {
  // A stopped transfer is never a refusal, nor is a status under 400; e.g. a page asked with
  // kSuccessOnly that got a 404 is refused.
  return needs_success_status && !outcome.stopped && outcome.status >= 400;
}

std::string FailureMessage(const platform::http::Outcome& outcome, bool needs_success_status) {
  // The status is named only for a refusal; every other failure, a 3xx included, names the curl
  // code, and the text is cut to 29 bytes.
  std::string text = RefusedByStatus(outcome, needs_success_status)
                         ? "http error: " + std::to_string(outcome.status)
                         : "curl error: " + std::to_string(outcome.curl_code);
  if (text.size() > kHttpDownloadMessageBytes) text.resize(kHttpDownloadMessageBytes);
  return text;
}

// Another attempt would fare no better: stopped, too large, or refused.
bool IsFinal(const platform::http::Outcome& outcome, bool needs_success_status) {
  // A 4xx refusal ends the attempts while a 5xx is retried: a 404 stops after one attempt, but a
  // 503 may use all three.
  return outcome.stopped || outcome.too_large ||
         (RefusedByStatus(outcome, needs_success_status) && outcome.status < 500);
}

void LogTransfer(const std::string& url, int32_t id, bool success,
                 const platform::http::Outcome& outcome) {
  WLOG_NAMED(kLogInfo, "HttpDownloadTask::DoCurlProc")
      << "HttpDownloadTask:DoCurlProc url=" << url << " taskid=" << id
      << " success=" << (success ? "true" : "false") << " setup=" << outcome.setup_code
      << " curl_easy_perform=" << outcome.curl_code << " status=" << outcome.status;
}

}  // namespace

void HttpDownloadTask::Job::DoDownload() {
  platform::http::Outcome last;  // curl code -1 until a transfer ran
  if (is_file) {
    // Only the server's own answer binds the length; a total the host gave
    // feeds the progress alone. A HEAD that did not complete told nothing
    // (-1): the total stays 0 and a body that needs a length asks it again.
    if (total == 0) {
      // A HEAD that did not complete yields -1, which is handed to the download as is but kept out
      // of total.
      const int64_t head_length = platform::http::RequestHeadLength(url, options);
      download->SetHeadLength(head_length);
      total = std::max<int64_t>(head_length, 0);
    }
    // The begin event comes after the size request, so it carries the size found, or 0 when none
    // was.
    if (observer) observer->OnDownloadFileBegin(id, total);
  }
  // Counted up after each attempt, so it ends one past the attempts made: a success on the first
  // try logs has_try_times=2.
  int has_try_times = 1;
  bool success = false;
  // The loop ends on success, after kHttpDownloadAttempts tries, on a final outcome, or once
  // stopping is set.
  while (!success && has_try_times <= kHttpDownloadAttempts && stopping.load() == 0) {
    if (is_file) {
      // Each progress event carries the size known before the attempts and the bytes the file
      // holds so far.
      last = download->Attempt(options, [this](int64_t file_bytes, int64_t) {
        if (observer) observer->OnProcess(id, total, file_bytes);
        return true;
      });
    } else {
      // Cleared for each attempt so a retried page never keeps the body of a failed one.
      text.clear();
      last = platform::http::FetchText(url, post_data, options, text);
    }
    ++has_try_times;
    // A page asked with kAnyStatus succeeds on any completed transfer, so a 500 error page reaches
    // OnGetTextFinish as its text.
    success = needs_success_status ? last.ok() : last.completed();
    LogTransfer(url, id, success, last);
    if (IsFinal(last, needs_success_status)) break;
  }
  std::string message;
  if (!success) {
    // A transfer cut short by the stop flag is reported as an aborted write, so the message is the
    // one the header names for a destroyed task.
    if (stopping.load() != 0 && !last.ok()) {
      last.curl_code = platform::http::kAbortedWriteCode;
      last.stopped = true;
    }
    message = FailureMessage(last, needs_success_status);
  }
  if (is_file) {
    // The working file is closed on every outcome; a close that fails turns a success into a
    // failure before anything is renamed.
    const bool closed = download->Close();
    if (success && !closed) {
      WLOG(ERROR) << "HttpDownloadTask:DoDownload: write fail file:" << download->working_path();
      success = false;
      message = "can not write saved file";
    }
    if (success) {
      // Only a successful, closed file is put in place; a nonzero error fails the task with a
      // message of its own.
      const int error = download->PutInPlace();
      if (error != 0) {
        WLOG(ERROR) << "HttpDownloadTask:DoDownload: rename fail from:"
                    << download->working_path() << "  to:" << target_path << " errno=" << error;
        success = false;
        message = "can not rename saved file";
      } else {
        WLOG(TRACE) << "HttpDownloadTask:DoDownload: rename success from:"
                    << download->working_path() << "  to:" << target_path;
      }
    }
  }
  WLOG(INFO) << "HttpDownloadTask:url=" << url << "  has_try_times=" << has_try_times
             << " download_success=" << (success ? "true" : "false") << " m_taskid=" << id;
  // Set before the observer is called, so a request made from inside the event starts a new task
  // instead of joining this one.
  reporting.store(true);
  Report(success, message);
}

void HttpDownloadTask::Job::Report(bool success, const std::string& message) {
  if (!observer) return;
  if (is_file) {
    if (success) {
      observer->OnDownloadFileFinish(id);
    } else {
      observer->OnDownloadFileFail(id, message);
    }
  } else if (success) {
    observer->OnGetTextFinish(id, text);
  } else {
    observer->OnGetTextFail(id, message);
  }
}

HttpDownloadTask::HttpDownloadTask(int32_t id, std::shared_ptr<HttpDownloadTaskObserver> observer,
                                   std::string url, std::string post_data, PageReplies replies)
    : job_(std::make_shared<Job>()) {
  job_->id = id;
  job_->observer = std::move(observer);
  job_->url = std::move(url);
  job_->post_data = std::move(post_data);
  job_->needs_success_status = replies == PageReplies::kSuccessOnly;
}

HttpDownloadTask::HttpDownloadTask(int32_t id, std::shared_ptr<HttpDownloadTaskObserver> observer,
                                   std::string url, std::string target_path, int64_t total)
    : job_(std::make_shared<Job>()) {
  job_->id = id;
  job_->observer = std::move(observer);
  job_->url = std::move(url);
  job_->target_path = std::move(target_path);
  job_->is_file = true;
  job_->needs_success_status = true;
  // A negative total is treated like 0, so the size is asked first.
  job_->total = total < 0 ? 0 : total;
}

HttpDownloadTask::~HttpDownloadTask() {
  // The thread_ member then stops and joins the thread, or, destroyed from
  // inside its own event, hands it to the reaper.
  job_->stopping.store(1);
}

bool HttpDownloadTask::start(const platform::http::Options& limits) {
  Job& job = *job_;
  // A task starts at most once: a second call while its thread is joinable returns false.
  if (job.url.empty() || thread_.Joinable()) return false;
  job.text.clear();
  job.options = limits;
  job.options.stop = &job.stopping;
  if (job.is_file) {
    // A new download starts at byte 0 of a fresh working file; only its own
    // later attempts continue what it wrote, and nothing is kept beside it.
    job.download = std::make_unique<platform::http::FileDownload>(job.url, job.target_path,
                                                                  /*keep_validator=*/false);
    if (!job.download->Open(false)) {
      WLOG(ERROR) << "HttpDownloadTask:start Error can not open file="
                  << job.download->working_path() << " taskid=" << job.id << " url=" << job.url;
      job.download.reset();
      return false;
    }
  }
  // The lambda copies the shared_ptr, which keeps Job alive for the thread whatever happens to the
  // task.
  std::shared_ptr<Job> shared = job_;
  return thread_.Start(
      "http_download",
      [shared](std::stop_token) { shared->DoDownload(); },
      platform::OwnedThread::CrashDump{common::GetDebugLogsDir()});
}

int32_t HttpDownloadTask::id() const { return job_->id; }
bool HttpDownloadTask::finished() const { return thread_.Ended(); }
bool HttpDownloadTask::reporting() const { return job_->reporting.load(); }
bool HttpDownloadTask::is_file() const { return job_->is_file; }
const std::string& HttpDownloadTask::url() const { return job_->url; }
const std::string& HttpDownloadTask::post_data() const { return job_->post_data; }
const std::string& HttpDownloadTask::target_path() const { return job_->target_path; }

bool HttpFetchInCurrentThread(const std::string& url, const std::string& post_data,
                              const platform::http::Options& limits, std::string& out) {
  platform::http::Options options = limits;
  options.stop = nullptr;
  const platform::http::Outcome outcome =
      platform::http::FetchText(url, post_data, options, out);
  // Logged with task id 0, and counted a success on any completed transfer whatever its status.
  LogTransfer(url, 0, outcome.completed(), outcome);
  return outcome.completed();
}

}  // namespace wirra
