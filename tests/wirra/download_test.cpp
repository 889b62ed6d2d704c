// HTTP downloads and pages against a private nginx and the scripted fault
// server: bytes, events, resumes, refusals, cancels and the task list.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_fault_server.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_files.h"
#include "support/wait_until.h"
#include "wirra/utils/http_download_manager.h"

namespace {

using zv_test::Exists;
using zv_test::ReadFile;
using zv_test::WriteFile;

struct Event {
  std::string kind;  // begin, process, finish, fail, text, textfail
  int32_t id = 0;
  int64_t total = 0;
  int64_t done = 0;
  std::string text;
};

// Records every event; the end events wake the waiters.
class Recorder : public wirra::HttpDownloadTaskObserver {
 public:
  std::function<void(const Event&)> on_end;  // called on the task's thread

  void OnProcess(int32_t id, int64_t total, int64_t done) override {
    Add({"process", id, total, done, ""});
  }
  void OnDownloadFileBegin(int32_t id, int64_t total) override { Add({"begin", id, total, 0, ""}); }
  void OnDownloadFileFinish(int32_t id) override { End({"finish", id, 0, 0, ""}); }
  void OnDownloadFileFail(int32_t id, const std::string& errmsg) override {
    End({"fail", id, 0, 0, errmsg});
  }
  void OnGetTextFinish(int32_t id, const std::string& text) override {
    End({"text", id, 0, 0, text});
  }
  void OnGetTextFail(int32_t id, const std::string& errmsg) override {
    End({"textfail", id, 0, 0, errmsg});
  }

  // The end event, after waiting for it (the shared bound at most).
  Event WaitEnd() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait_for(hold, test_support::kWaitBound, [this] { return ends_ > 0; });
    for (const Event& e : events_) {
      if (IsEnd(e.kind)) return e;
    }
    Event none;
    none.kind = "none";
    return none;
  }
  // Waits until a progress event has reported at least n bytes.
  bool WaitProgress(int64_t n) {
    std::unique_lock<std::mutex> hold(lock_);
    return cv_.wait_for(hold, test_support::kWaitBound,
                        [&] { return done_ >= n || ends_ > 0; }) &&
           done_ >= n;
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> hold(lock_);
    return events_;
  }
  int Count(const std::string& kind) {
    int n = 0;
    for (const Event& e : events()) n += e.kind == kind ? 1 : 0;
    return n;
  }
  int ends() {
    std::lock_guard<std::mutex> hold(lock_);
    return ends_;
  }

 private:
  static bool IsEnd(const std::string& kind) {
    return kind == "finish" || kind == "fail" || kind == "text" || kind == "textfail";
  }
  void Add(const Event& e) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
    if (e.kind == "process") done_ = e.done;
    cv_.notify_all();
  }
  void End(const Event& e) {
    if (on_end) on_end(e);
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(e);
    ++ends_;
    cv_.notify_all();
  }

  std::mutex lock_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  int ends_ = 0;
  int64_t done_ = 0;
};

// While it lives, the transfers that manager starts give up on a stall after a
// second (libcurl averages the speed over several seconds, so a limit of
// 1 byte/s would take longer); then the normal limits again.
class ShortStallLimit {
 public:
  explicit ShortStallLimit(wirra::HttpDownloadManager& manager) : manager_(manager) {
    platform::http::Options limits;
    limits.low_speed_bytes = 64 * 1024;
    limits.low_speed_seconds = 1;
    manager_.SetTransferLimits(limits);
  }
  ~ShortStallLimit() { manager_.SetTransferLimits(platform::http::Options()); }
  ShortStallLimit(const ShortStallLimit&) = delete;
  ShortStallLimit& operator=(const ShortStallLimit&) = delete;

 private:
  wirra::HttpDownloadManager& manager_;
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::shared_ptr<Recorder> NewRecorder() { return std::make_shared<Recorder>(); }

  test_support::TempDir dir_{"wirra-dl"};
  zv_test::HttpFaultServer server_;
  wirra::HttpDownloadManager manager_;
};

TEST(DecorateUrlTest, AddsUserAndSessionOnlyToPagesAndQueries) {
  wirra::HttpDownloadManager manager;
  struct Row {
    const char* url;
    const char* decorated;
  };
  const Row rows[] = {
      {"http://h/a.php", "http://h/a.php?userid=0&sessionkey="},
      {"http://h/A.HTML", "http://h/A.HTML?userid=0&sessionkey="},
      {"http://h/a.asp", "http://h/a.asp?userid=0&sessionkey="},
      {"http://h/a.shtml", "http://h/a.shtml?userid=0&sessionkey="},
      {"http://h/a.txt", "http://h/a.txt"},
      {"http://h/dir/", "http://h/dir/"},
      {"http://h/a.txt?x=1", "http://h/a.txt?x=1&userid=0&sessionkey="},
      {"http://h/a.txt?userid=5", "http://h/a.txt?userid=5&sessionkey="},
      {"http://h/userid=1/a.php", "http://h/userid=1/a.php?sessionkey="},
      {"http://h/a?userid=1&sessionkey=2", "http://h/a?userid=1&sessionkey=2"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(manager.DecorateUrl(row.url), row.decorated) << row.url;
}

TEST_F(DownloadTest, FileFromNginxIsCompleteAndReplacesTheTarget) {
  const std::string data = zv_test::RandomBytes(3 * 1024 * 1024 + 17, 1);
  const std::string root = dir_ / "www";
  std::filesystem::create_directory(root);
  WriteFile(root + "/big.bin", data);
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root)) << nginx.error();

  const std::string target = dir_ / "big.bin";
  WriteFile(target, "old contents");
  auto recorder = NewRecorder();
  const int32_t id = manager_.DownloadFile(nginx.Url("/big.bin"), target, 0, recorder);
  ASSERT_GT(id, 0);
  EXPECT_EQ(recorder->WaitEnd().kind, "finish");
  EXPECT_TRUE(ReadFile(target) == data);
  EXPECT_FALSE(Exists(target + ".downloading"));

  // Begin once with the size asked first; progress never goes back and ends
  // at the whole file; one end event.
  const auto events = recorder->events();
  ASSERT_EQ(events.front().kind, "begin");
  EXPECT_EQ(events.front().total, int64_t(data.size()));
  int64_t last = 0;
  for (const Event& e : events) {
    if (e.kind != "process") continue;
    EXPECT_GE(e.done, last);
    EXPECT_EQ(e.total, int64_t(data.size()));
    last = e.done;
  }
  EXPECT_EQ(last, int64_t(data.size()));
  EXPECT_EQ(recorder->ends(), 1);
}

TEST_F(DownloadTest, SizeIsAskedOnlyWhenNotGiven) {
  auto route = zv_test::HttpRoute::Body("/s.bin", zv_test::RandomBytes(5000, 2));
  route.head_length = 5000;
  server_.AddRoute(route);
  ASSERT_TRUE(server_.Start());
  for (int64_t given : {int64_t(0), int64_t(4000)}) {
    auto recorder = NewRecorder();
    const std::string target = dir_ / ("s" + std::to_string(given));
    ASSERT_GT(manager_.DownloadFile(server_.Url("/s.bin"), target, given, recorder), 0);
    EXPECT_EQ(recorder->WaitEnd().kind, "finish");
    EXPECT_EQ(recorder->events().front().total, given == 0 ? 5000 : given);
  }
  int heads = 0;
  for (const auto& r : server_.Requests("/s.bin")) heads += r.method == "HEAD" ? 1 : 0;
  EXPECT_EQ(heads, 1);
}

// A transfer that breaks goes on from the bytes written, with If-Range when
// the server named its file and plainly when it did not; a broken resume
// starts over; only a 206 for the asked byte is appended.
TEST_F(DownloadTest, BrokenTransfersResumeToIdenticalBytes) {
  struct Row {
    const char* name;
    size_t cut_after;
    size_t stall_after;
    bool misplace_range;
    int cut_requests;
    bool send_etag;
  };
  const Row rows[] = {
      {"cut", 1000, std::string::npos, false, 1, true},
      {"stall", std::string::npos, 1500, false, 1, true},
      {"misplaced range", 1000, std::string::npos, true, 1, true},
      {"two cuts", 700, std::string::npos, false, 2, true},
      {"every request cut, no validator", 22000, std::string::npos, false, -1, false},
  };
  const std::string data = zv_test::RandomBytes(64 * 1024, 3);
  for (const Row& row : rows) {
    auto route =
        zv_test::HttpRoute::Body(std::string("/") + std::to_string(&row - rows) + ".bin", data);
    route.cut_after = row.cut_after;
    route.stall_after = row.stall_after;
    route.misplace_range = row.misplace_range;
    route.cut_requests = row.cut_requests;
    route.send_etag = row.send_etag;
    server_.AddRoute(route);
  }
  ASSERT_TRUE(server_.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = std::string("/") + std::to_string(&row - rows) + ".bin";
    const std::string target = dir_ / (std::to_string(&row - rows) + ".bin");
    auto recorder = NewRecorder();
    {
      std::optional<ShortStallLimit> stall_limit;
      if (row.stall_after != std::string::npos) stall_limit.emplace(manager_);
      ASSERT_GT(manager_.DownloadFile(server_.Url(path), target, int64_t(data.size()), recorder),
                0);
    }
    EXPECT_EQ(recorder->WaitEnd().kind, "finish");
    EXPECT_TRUE(ReadFile(target) == data);
    const auto requests = server_.Requests(path);
    ASSERT_GE(requests.size(), 2u);
    const size_t first_cut = row.cut_after != std::string::npos ? row.cut_after : row.stall_after;
    EXPECT_NE(requests[1].head.find("Range: bytes=" + std::to_string(first_cut) + "-"),
              std::string::npos)
        << requests[1].head;
    EXPECT_EQ(requests[1].head.find("If-Range:") != std::string::npos, row.send_etag);
    EXPECT_FALSE(Exists(target + ".downloading.validator"));
  }
}

// A body that may end short unnoticed (ended where the connection closes,
// whatever its status line says, or a 206 that tells no whole length) is
// held to the length the server's HEAD states, asked first when the host gave
// no total and after such a body when it did or when the first HEAD did not
// complete (reset, unanswered, redirected in a loop): the attempts go on from
// the bytes written, and when they are spent the download fails and the
// target stays as it was. A status line libcurl misreads and two lengths fail
// every attempt; a body in chunks ends with its last chunk, whole as it came
// (its codings read as libcurl reads them, each line alone), and at the
// Content-Length sent beside it; a 204 is no file.
TEST_F(DownloadTest, ABodyThatMayEndShortIsHeldToTheServersHeadLength) {
  const std::string data = zv_test::RandomBytes(3 * 1024 * 1024 + 17, 6);
  const std::string part = data.substr(0, 1 << 20);
  const int64_t size = int64_t(data.size());
  using Route = zv_test::HttpRoute;
  using Fault = zv_test::HttpRoute::HeadFault;
  struct Row {
    const char* name;
    zv_test::HttpRoute route;
    int64_t total;
    const char* message;  // "" for a finish with route.body in place
    size_t requests;      // HEADs included
  };
  const Row rows[] = {
      {"ends early, HEAD told", Route::EndsEarly("/short.bin", data, 1 << 20), 0, "curl error: 18", 4},
      {"ends early, the host's total", Route::EndsEarly("/given.bin", data, 1 << 20), size, "curl error: 18", 4},
      {"HTTP/2 on HTTP/1, the host's total", Route::Http2LineEndsEarly("/http2.bin", data, 1 << 20), size,
       "curl error: 18", 4},
      {"lower-case 404", Route::LowerCaseError("/lower.bin", "<html>no such file</html>"), 0, "curl error: 8", 4},
      {"two lengths", Route::TwoLengths("/two.bin", data, 1 << 20), 0, "curl error: 8", 4},
      {"chunks, HEAD told more", Route::InChunks("/chunks.bin", part, (long long)data.size()), 0, "", 2},
      {"chunked with an empty element", Route::InChunksNamed("/comma.bin", part, (long long)data.size(), "chunked,"),
       0, "", 2},
      // Its first reply breaks off; the next are parts of no whole length.
      {"206 of no whole length, the host's total", Route::UnstatedParts("/unstated.bin", data, 1 << 20, 2 << 20),
       size, "", 5},
      {"204", Route::NoContent("/204.bin"), 0, "curl error: 18", 4},
      // A HEAD after the first body, then parts that tell the whole length.
      {"HEAD reset, ends early", Route::EndsEarlyHeadFails("/head-reset.bin", data, 1 << 20, Fault::kReset), 0,
       "curl error: 18", 5},
      {"HEAD unanswered, ends early", Route::EndsEarlyHeadFails("/head-silent.bin", data, 1 << 20, Fault::kSilent), 0,
       "curl error: 18", 5},
      // Each HEAD follows ten redirects.
      {"HEAD redirected in a loop, ends early",
       Route::EndsEarlyHeadFails("/head-loop.bin", data, 1 << 20, Fault::kRedirectLoop), 0, "curl error: 18", 25},
      {"chunks beside their length", Route::InChunksBesideTheLength("/beside.bin", part), 0, "", 2},
      {"chunks of a cut body beside its length", Route::RechunkedCut("/rechunked.bin", data, 1 << 20), 0,
       "curl error: 18", 4},
      {"chunked with a form feed", Route::InChunksNamed("/form-feed.bin", part, (long long)data.size(), "chunked\f,"),
       0, "", 2},
      {"chunked only on a folded line, ends early", Route::EndsEarlyUnderAFoldedCoding("/folded.bin", data, 1 << 20), 0,
       "curl error: 18", 4},
  };
  for (const Row& row : rows) server_.AddRoute(row.route);
  ASSERT_TRUE(server_.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    platform::http::Options limits;  // a HEAD left unanswered ends soon
    if (row.route.head_fault == Fault::kSilent) {
      limits.low_speed_bytes = zv_test::kUnansweredLowSpeedBytes;
      limits.low_speed_seconds = zv_test::kUnansweredLowSpeedSeconds;
    }
    manager_.SetTransferLimits(limits);
    const std::string target = dir_ / row.route.path.substr(1);
    WriteFile(target, "kept");
    auto recorder = NewRecorder();
    ASSERT_GT(manager_.DownloadFile(server_.Url(row.route.path), target, row.total, recorder), 0);
    const Event end = recorder->WaitEnd();
    EXPECT_EQ(server_.Requests(row.route.path).size(), row.requests);
    if (*row.message == '\0') {
      EXPECT_EQ(end.kind, "finish");
      EXPECT_TRUE(ReadFile(target) == row.route.body);
    } else {
      EXPECT_EQ(end.kind, "fail");
      EXPECT_EQ(end.text, row.message);
      EXPECT_TRUE(ReadFile(target) == "kept");
    }
  }
}

// A link or a second name of another file planted as the working file is
// not written through: the file elsewhere is neither emptied nor written,
// and the download does not start, as one whose file cannot be created.
TEST_F(DownloadTest, AWorkingFileThatIsALinkIsNotWrittenThrough) {
  server_.AddRoute(zv_test::HttpRoute::Body("/f.bin", "file data"));
  ASSERT_TRUE(server_.Start());
  const std::string elsewhere = dir_ / "elsewhere.bin";
  WriteFile(elsewhere, "another file");
  for (const std::string kind : {"link", "hard link"}) {
    SCOPED_TRACE(kind);
    const std::string target = dir_ / (kind + ".bin");
    WriteFile(target, "kept");
    ASSERT_TRUE(zv_test::PutAtWorkingName(kind, target + ".downloading", elsewhere));
    auto recorder = NewRecorder();
    EXPECT_EQ(manager_.DownloadFile(server_.Url("/f.bin"), target, 0, recorder), 0);
    EXPECT_TRUE(ReadFile(elsewhere) == "another file");
    EXPECT_TRUE(ReadFile(target) == "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(target));
  }
  EXPECT_TRUE(server_.Requests("/f.bin").empty());
}

// A file that fails: three attempts at most, one fail event, nothing saved,
// an existing target untouched. A page of the same url takes the reply
// libcurl completes, the server's error page too, in one request; only a
// transfer that libcurl fails is tried again and fails the page.
TEST_F(DownloadTest, FileFailuresReportOnceAndPagesTakeErrorPages) {
  struct Row {
    const char* name;
    int status;
    std::string body;
    size_t cut_after;
    std::string location;
    const char* message;
    size_t requests;
    const char* page_end;
    std::string page_text;
    size_t page_requests;
  };
  const std::string error_page = "<html><body>no such file</body></html>";
  const std::string body(1000, 'x');
  const Row rows[] = {
      {"404", 404, error_page, std::string::npos, "", "http error: 404", 1, "text", error_page, 1},
      {"500", 500, body, std::string::npos, "", "http error: 500", 3, "text", body, 1},
      {"always cut", 200, body, 100, "", "curl error: 18", 3, "textfail", "curl error: 18", 3},
      {"redirect to ftp", 200, body, std::string::npos, "ftp://127.0.0.1/x", "curl error: 1", 3,
       "textfail", "curl error: 1", 3},
  };
  for (const Row& row : rows) {
    zv_test::HttpRoute route;
    route.path = "/" + std::to_string(&row - rows);
    route.status = row.status;
    route.body = row.body;
    route.cut_after = row.cut_after;
    route.location = row.location;
    server_.AddRoute(route);
  }
  ASSERT_TRUE(server_.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string path = "/" + std::to_string(&row - rows);
    const std::string target = dir_ / ("t" + path.substr(1));
    WriteFile(target, "kept");
    auto recorder = NewRecorder();
    ASSERT_GT(manager_.DownloadFile(server_.Url(path), target, 1000, recorder), 0);
    const Event end = recorder->WaitEnd();
    EXPECT_EQ(end.kind, "fail");
    EXPECT_EQ(end.text, row.message);
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_EQ(server_.Requests(path).size(), row.requests);
    if (row.status != 200) {
      EXPECT_EQ(ReadFile(target + ".downloading"), "");
    }

    auto page = NewRecorder();
    ASSERT_GT(manager_.GetWebPage(server_.Url(path), page), 0);
    const Event page_end = page->WaitEnd();
    EXPECT_EQ(page_end.kind, row.page_end);
    EXPECT_TRUE(page_end.text == row.page_text) << page_end.text.substr(0, 100);
    EXPECT_EQ(server_.Requests(path).size(), row.requests + row.page_requests);
    EXPECT_EQ(recorder->ends() + page->ends(), 2);
  }
}

TEST_F(DownloadTest, RedirectToHttpIsFollowed) {
  server_.AddRoute(zv_test::HttpRoute::Body("/real.txt", "the page"));
  zv_test::HttpRoute moved;
  moved.path = "/moved.txt";
  ASSERT_TRUE(server_.Start());
  moved.location = server_.Url("/real.txt");
  server_.AddRoute(moved);
  auto recorder = NewRecorder();
  ASSERT_GT(manager_.GetWebPage(server_.Url("/moved.txt"), recorder), 0);
  const Event end = recorder->WaitEnd();
  EXPECT_EQ(end.kind, "text");
  EXPECT_EQ(end.text, "the page");
}

TEST_F(DownloadTest, PagesGetAndPostWithDecoratedUrls) {
  auto page = zv_test::HttpRoute::Body("/q.php?userid=0&sessionkey=", "php page");
  server_.AddRoute(page);
  auto cut = zv_test::HttpRoute::Body("/cut.txt", "0123456789");
  cut.cut_after = 4;
  server_.AddRoute(cut);
  ASSERT_TRUE(server_.Start());

  auto get = NewRecorder();
  ASSERT_GT(manager_.GetWebPage(server_.Url("/q.php"), get), 0);
  EXPECT_EQ(get->WaitEnd().text, "php page");
  auto post = NewRecorder();
  ASSERT_GT(manager_.PostWebPage(server_.Url("/q.php"), "a=1&b=2", post), 0);
  EXPECT_EQ(post->WaitEnd().text, "php page");

  const auto requests = server_.Requests(page.path);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, "a=1&b=2");

  // The server's error page is the page, posted for too.
  auto missing = NewRecorder();
  ASSERT_GT(manager_.PostWebPage(server_.Url("/none"), "a=1", missing), 0);
  const Event missing_end = missing->WaitEnd();
  EXPECT_EQ(missing_end.kind, "text");
  EXPECT_EQ(missing_end.text, "<html>404 Not Found</html>");
  EXPECT_EQ(server_.Requests("/none").size(), 1u);

  // The blocking fetch: any reply libcurl completes, no second try; a
  // transfer libcurl fails gives false with what arrived.
  std::string out = "stale";
  EXPECT_TRUE(manager_.GetInCurrentThread(server_.Url("/q.php"), "", out));
  EXPECT_EQ(out, "php page");
  EXPECT_TRUE(manager_.GetInCurrentThread(server_.Url("/none"), "", out));
  EXPECT_EQ(out, "<html>404 Not Found</html>");
  EXPECT_EQ(server_.Requests("/none").size(), 2u);
  EXPECT_FALSE(manager_.GetInCurrentThread(server_.Url("/cut.txt"), "", out));
  EXPECT_EQ(out, "0123");
}

// Ids run from 1, also through a start that fails; a request for what a
// running task fetches shares it, and only the first observer hears.
TEST_F(DownloadTest, IdsAndSharedRequests) {
  auto slow = zv_test::HttpRoute::Body("/slow.txt", "slow page");
  slow.stall_after = 0;
  slow.cut_requests = 1;
  server_.AddRoute(slow);
  ASSERT_TRUE(server_.Start());

  auto first = NewRecorder();
  auto second = NewRecorder();
  {
    // Its stalled first attempt gives up soon; the second brings the page.
    ShortStallLimit stall_limit(manager_);
    EXPECT_EQ(manager_.GetWebPage(server_.Url("/slow.txt"), first), 1);
  }
  EXPECT_EQ(manager_.GetWebPage(server_.Url("/slow.txt"), second), 1);
  EXPECT_EQ(manager_.GetWebPage("", NewRecorder()), 0);
  EXPECT_EQ(manager_.DownloadFile(server_.Url("/slow.txt"), dir_ / "no/such/folder/f", 0,
                                  NewRecorder()),
            0);
  // The stalled request is the first one's, not the post's.
  ASSERT_TRUE(test_support::WaitUntil([&] { return !server_.Requests("/slow.txt").empty(); }));
  auto other = NewRecorder();
  EXPECT_EQ(manager_.PostWebPage(server_.Url("/slow.txt"), "x=1", other), 4);
  EXPECT_EQ(first->WaitEnd().text, "slow page");
  EXPECT_EQ(other->WaitEnd().kind, "text");
  EXPECT_EQ(second->ends(), 0);
  EXPECT_EQ(manager_.RemoveTasks(false), 2);
}

TEST_F(DownloadTest, TargetNamedDownloadingIsFilledInPlace) {
  auto route = zv_test::HttpRoute::Body("/f.bin", zv_test::RandomBytes(2000, 4));
  server_.AddRoute(route);
  ASSERT_TRUE(server_.Start());
  const std::string target = dir_ / "f.bin.downloading";
  auto recorder = NewRecorder();
  ASSERT_GT(manager_.DownloadFile(server_.Url("/f.bin"), target, 2000, recorder), 0);
  EXPECT_EQ(recorder->WaitEnd().kind, "finish");
  EXPECT_TRUE(ReadFile(target) == route.body);
  EXPECT_FALSE(Exists(target + ".downloading"));
}

// A cancelled download reports "curl error: 23" before the cancel returns,
// within a second also while no data flows, and leaves its partial file; a
// later download of the target starts at byte 0 of a fresh file.
TEST_F(DownloadTest, CancelStopsAtOnceAndTheNextDownloadStartsAfresh) {
  platform::http::Options patient;  // no speed limit: only the cancel ends it
  patient.low_speed_seconds = 0;
  manager_.SetTransferLimits(patient);
  auto route = zv_test::HttpRoute::Body("/c.bin", zv_test::RandomBytes(10000, 5));
  route.stall_after = 3000;
  route.cut_requests = 1;
  server_.AddRoute(route);
  ASSERT_TRUE(server_.Start());

  const std::string target = dir_ / "c.bin";
  auto recorder = NewRecorder();
  const int32_t id = manager_.DownloadFile(server_.Url("/c.bin"), target, 10000, recorder);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(recorder->WaitProgress(3000));
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(manager_.CancelTask(id));
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_LT(took, std::chrono::seconds(3));  // a stop is seen at least once a second
  EXPECT_EQ(recorder->ends(), 1);
  EXPECT_EQ(recorder->events().back().text, "curl error: 23");
  EXPECT_FALSE(manager_.CancelTask(id));
  EXPECT_FALSE(Exists(target));
  EXPECT_EQ(ReadFile(target + ".downloading").size(), 3000u);
  EXPECT_FALSE(Exists(target + ".downloading.validator"));

  auto again = NewRecorder();
  ASSERT_GT(manager_.DownloadFile(server_.Url("/c.bin"), target, 10000, again), 0);
  EXPECT_EQ(again->WaitEnd().kind, "finish");
  EXPECT_TRUE(ReadFile(target) == route.body);
  EXPECT_EQ(server_.Requests("/c.bin").back().head.find("Range:"), std::string::npos);
  EXPECT_FALSE(Exists(target + ".downloading.validator"));

  // A page waiting on a silent server is cancelled the same way.
  auto silent = zv_test::HttpRoute::Body("/silent.txt", "never sent");
  silent.stall_after = 0;
  server_.AddRoute(silent);
  auto page = NewRecorder();
  const int32_t page_id = manager_.GetWebPage(server_.Url("/silent.txt"), page);
  ASSERT_GT(page_id, 0);
  EXPECT_TRUE(manager_.CancelTask(page_id));
  EXPECT_EQ(page->ends(), 1);
  EXPECT_EQ(page->events().back().text, "curl error: 23");
}

// An observer may call the manager from its end event: a new request for the
// same url gets a task of its own, and removing every task (its own too)
// does not wait for itself.
TEST_F(DownloadTest, ObserverMayCallTheManagerFromItsEvent) {
  server_.AddRoute(zv_test::HttpRoute::Body("/p.txt", "page"));
  ASSERT_TRUE(server_.Start());

  auto follow = NewRecorder();
  auto first = NewRecorder();
  std::atomic<int32_t> follow_id{-1};
  first->on_end = [&](const Event&) {
    follow_id = manager_.GetWebPage(server_.Url("/p.txt"), follow);
  };
  const int32_t first_id = manager_.GetWebPage(server_.Url("/p.txt"), first);
  ASSERT_GT(first_id, 0);
  EXPECT_EQ(first->WaitEnd().kind, "text");  // its event, and so the new request, is over
  EXPECT_EQ(follow->WaitEnd().kind, "text");
  EXPECT_GT(follow_id.load(), first_id);

  auto remover = NewRecorder();
  remover->on_end = [&](const Event&) { manager_.RemoveTasks(false); };
  ASSERT_GT(manager_.GetWebPage(server_.Url("/p.txt"), remover), 0);
  EXPECT_EQ(remover->WaitEnd().kind, "text");
}

}  // namespace
