// HTTP file tasks against a private nginx and a scripted fault server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http_fault_server.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/files/file_task.h"
#include "nginx_server.h"
#include "platform/files/files.h"
#include "support/dated_logs.h"
#include "support/wait_until.h"
#include "talvo/test_home.h"
#include "test_files.h"

namespace talvo {
namespace {

using namespace std::chrono_literals;

// What a task's callbacks reported.
struct Outcome {
  std::mutex lock;
  std::condition_variable cv;
  int finishes = 0;
  uint8_t ok = 0;
  int32_t task_id = 0;
  std::string text;  // reply or save path
  uint32_t last_total = 0, last_done = 0;
  int progress_calls = 0;

  bool Wait(std::chrono::seconds limit = 60s) {
    std::unique_lock<std::mutex> hold(lock);
    return cv.wait_for(hold, limit, [this] { return finishes > 0; });
  }
};

void OnFinish(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*, const char* text,
              void* user, const char*) {
  auto* outcome = static_cast<Outcome*>(user);
  std::lock_guard<std::mutex> hold(outcome->lock);
  ++outcome->finishes;
  outcome->ok = ok;
  outcome->task_id = task_id;
  outcome->text = text;
  outcome->cv.notify_all();
}

void OnProgress(int32_t, int64_t, int32_t, uint32_t total, uint32_t done, const char*, void* user,
                const char*) {
  auto* outcome = static_cast<Outcome*>(user);
  std::lock_guard<std::mutex> hold(outcome->lock);
  ++outcome->progress_calls;
  outcome->last_total = total;
  outcome->last_done = done;
}

bool TwoAttempts(int attempt) { return attempt < 2; }

class FileTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zv_test::MakeTempFolder("talvo-ft");
    root_ = folder_ + "/www";
    ::mkdir(root_.c_str(), 0700);
    source_ = zv_test::RandomBytes(3 * 1024 * 1024 + 123, 7);
    zv_test::WriteFile(root_ + "/big.bin", source_);
    zv_test::WriteFile(root_ + "/hello.txt", "hello text");
  }
  void TearDown() override {
    manager_.reset();
    zv_test::RemoveTree(folder_);
  }
  CFileTaskManager& Manager(FileTaskRetryPolicyProc policy = nullptr) {
    if (!manager_) manager_ = std::make_unique<CFileTaskManager>(policy);
    return *manager_;
  }
  std::string Save(const std::string& name) const { return folder_ + "/" + name; }
  // 100 bytes of a 100000-byte body, then nothing while the connection stays open.
  zv_test::HttpRoute StallRoute() const {
    auto stall = zv_test::HttpRoute::Body("/stall", source_.substr(0, 100000));
    stall.stall_after = 100;
    return stall;
  }

  std::string folder_, root_, source_;
  std::unique_ptr<CFileTaskManager> manager_;
};

TEST_F(FileTaskTest, DownloadsFromNginxWithSizeProgressAndIds) {
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root_)) << nginx.error();
  auto& manager = Manager();
  Outcome file, text;
  int32_t first = manager.AddDownloadFileTask(1, nginx.Url("/big.bin").c_str(), "n", &file,
                                              Save("big.bin").c_str(), 0, OnFinish, OnProgress);
  int32_t second =
      manager.AddDownloadTextTask(1, nginx.Url("/hello.txt").c_str(), &text, OnFinish, "t");
  EXPECT_EQ(first, 3);
  EXPECT_EQ(second, 4);
  ASSERT_TRUE(file.Wait());
  ASSERT_TRUE(text.Wait());
  EXPECT_EQ(file.ok, 1);
  EXPECT_EQ(file.text, Save("big.bin"));
  EXPECT_TRUE(zv_test::ReadFile(Save("big.bin")) == source_);
  EXPECT_FALSE(zv_test::Exists(Save("big.bin.downloading")));
  EXPECT_EQ(file.last_total, source_.size());
  EXPECT_EQ(file.last_done, source_.size());
  EXPECT_EQ(text.ok, 1);
  EXPECT_EQ(text.text, "hello text");

  EXPECT_EQ(GetFileSizeWithUrl(nginx.Url("/big.bin").c_str()), source_.size());
  EXPECT_EQ(GetFileSizeWithUrl(nginx.Url("/missing").c_str()), 0u);
  EXPECT_EQ(manager.AddDownloadFileTask(1, "", "n", nullptr, Save("x").c_str(), 0, OnFinish,
                                        nullptr),
            0);
  EXPECT_EQ(manager.AddDownloadTextTask(1, nullptr, nullptr, OnFinish, "t"), 0);
  Outcome third;
  EXPECT_EQ(manager.AddDownloadTextTask(1, nginx.Url("/hello.txt").c_str(), &third, OnFinish, ""),
            5);
  third.Wait();
}

// The first 1000 bytes of url's file in the working file of save, with the
// validator file beside it, as an interrupted download leaves them.
void LeavePartial(const std::string& url, const std::string& save) {
  platform::http::FileDownload first(url, save);
  ASSERT_TRUE(first.Open(false));
  first.Attempt(platform::http::Options(), [](int64_t, int64_t) { return false; });  // one chunk
  ASSERT_TRUE(first.Close());
  ASSERT_EQ(::truncate(first.working_path().c_str(), 1000), 0);
  ASSERT_TRUE(zv_test::Exists(first.validator_path()));
}

TEST_F(FileTaskTest, ResumesAPartialFileFromNginxAndReplacesTheOldOne) {
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root_)) << nginx.error();
  LeavePartial(nginx.Url("/big.bin"), Save("big.bin"));
  zv_test::WriteFile(Save("big.bin"), "old file");
  Outcome out;
  Manager().AddDownloadFileTask(0, nginx.Url("/big.bin").c_str(), "", &out,
                                Save("big.bin").c_str(), 0, OnFinish, OnProgress);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.ok, 1);
  EXPECT_TRUE(zv_test::ReadFile(Save("big.bin")) == source_);
  EXPECT_FALSE(zv_test::Exists(Save("big.bin.downloading")));
  EXPECT_EQ(out.last_done, source_.size());

  // Counting only the running attempt's bytes (the update checker's way).
  LeavePartial(nginx.Url("/big.bin"), Save("again.bin"));
  Manager().SetProgressCountsAttemptOnly(true);
  Outcome attempt;
  Manager().AddDownloadFileTask(0, nginx.Url("/big.bin").c_str(), "", &attempt,
                                Save("again.bin").c_str(), 0, OnFinish, OnProgress);
  ASSERT_TRUE(attempt.Wait());
  EXPECT_EQ(attempt.last_done, source_.size() - 1000);
  EXPECT_EQ(attempt.last_total, source_.size());
}

// A cut transfer goes on at the bytes written on the task's next attempt:
// with If-Range when the server named its file, plainly when it did not. A
// working file an earlier task left without a validator starts over.
TEST_F(FileTaskTest, ACutTransferResumesWithARangeOnTheNextAttempt) {
  struct Row {
    const char* path;
    bool send_etag;
    int cut_requests;
    std::vector<std::string> ranges;  // of the GETs, "" for none
  };
  const Row rows[] = {
      {"/cut.bin", true, 2, {"", "70000-"}},  // the HEAD and the first GET are cut
      {"/plain.bin", false, -1, {"", "70000-", "140000-"}},  // every GET is cut
  };
  zv_test::HttpFaultServer server;
  const std::string body = source_.substr(0, 200000);
  for (const Row& row : rows) {
    auto route = zv_test::HttpRoute::Body(row.path, body);
    route.cut_after = 70000;
    route.cut_requests = row.cut_requests;
    route.send_etag = row.send_etag;
    server.AddRoute(route);
  }
  ASSERT_TRUE(server.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string save = Save(row.path + 1);
    zv_test::WriteFile(save + ".downloading", std::string(1000, 'J'));  // no validator
    Outcome out;
    Manager(&FileTaskRetryPolicy)
        .AddDownloadFileTask(0, server.Url(row.path).c_str(), "", &out, save.c_str(), 0, OnFinish,
                             nullptr);
    ASSERT_TRUE(out.Wait());
    EXPECT_EQ(out.ok, 1);
    EXPECT_TRUE(zv_test::ReadFile(save) == body);
    auto requests = server.Requests(row.path);
    ASSERT_EQ(requests.size(), row.ranges.size() + 1);
    EXPECT_EQ(requests[0].method, "HEAD");
    for (size_t i = 0; i < row.ranges.size(); ++i) {
      const std::string& head = requests[i + 1].head;
      if (row.ranges[i].empty()) {
        EXPECT_EQ(head.find("Range:"), std::string::npos) << head;
      } else {
        EXPECT_NE(head.find("Range: bytes=" + row.ranges[i]), std::string::npos) << head;
        EXPECT_EQ(head.find("If-Range:") != std::string::npos, row.send_etag) << head;
      }
    }
  }
}

// A body that may end short unnoticed (ended where the connection closes,
// whatever its status line says, or a 206 that tells no whole length) is
// held to the length the server's HEAD states, asked first when no size was
// given and after such a body when one was (a size from a resource id, say,
// is no length the server told) or when the first HEAD did not complete
// (reset, unanswered, redirected in a loop: no answer, not "no length"):
// short of it the download fails, the file it was to replace stays, and a
// background download keeps what arrived for a resume. A status line
// libcurl misreads and two lengths fail before a byte is kept; a body in
// chunks ends with its last chunk, whole as it came (its codings read as
// libcurl reads them, each line alone), and at the Content-Length sent
// beside it; a 204 is no file.
TEST_F(FileTaskTest, ABodyThatMayEndShortIsHeldToTheServersHeadLength) {
  const std::string part = source_.substr(0, 1 << 20);
  const std::string two_parts = source_.substr(0, 2 << 20);
  const uint32_t size = uint32_t(source_.size());
  using Route = zv_test::HttpRoute;
  using Fault = zv_test::HttpRoute::HeadFault;
  struct Row {
    const char* name;
    zv_test::HttpRoute route;
    uint32_t given;
    bool whole;        // the background download put route.body in place
    std::string kept;  // else what its working file holds
    bool sync_whole;
    bool sync_runs = true;  // false: the synchronous download's unanswered
                            // HEAD would wait out its speed limit
  };
  const Row rows[] = {
      {"ends early, HEAD told", Route::EndsEarly("/short.bin", source_, 1 << 20), 0, false, two_parts, false},
      {"ends early, the caller's size", Route::EndsEarly("/given.bin", source_, 1 << 20), size, false, two_parts,
       false},
      {"HTTP/2 on HTTP/1, the caller's size", Route::Http2LineEndsEarly("/http2.bin", source_, 1 << 20), size,
       false, two_parts, false},
      {"lower-case 404", Route::LowerCaseError("/lower.bin", "<html>no such file</html>"), 0, false, "", false},
      {"two lengths", Route::TwoLengths("/two.bin", source_, 1 << 20), 0, false, "", false},
      {"chunks, HEAD told more", Route::InChunks("/chunks.bin", part, (long long)source_.size()), 0, true, "", true},
      {"chunked with an empty element",
       Route::InChunksNamed("/comma.bin", part, (long long)source_.size(), "chunked,"), 0, true, "", true},
      // Its first reply breaks off; the next is a part of no whole length.
      {"206 of no whole length, the caller's size", Route::UnstatedParts("/unstated.bin", source_, 1 << 20, 1 << 20),
       size, false, two_parts, true},
      {"204", Route::NoContent("/204.bin"), 0, false, "", false},
      {"HEAD reset, ends early", Route::EndsEarlyHeadFails("/head-reset.bin", source_, 1 << 20, Fault::kReset), 0,
       false, two_parts, false},
      {"HEAD unanswered, ends early", Route::EndsEarlyHeadFails("/head-silent.bin", source_, 1 << 20, Fault::kSilent),
       0, false, two_parts, false, false},
      {"HEAD redirected in a loop, ends early",
       Route::EndsEarlyHeadFails("/head-loop.bin", source_, 1 << 20, Fault::kRedirectLoop), 0, false, two_parts,
       false},
      {"chunks beside their length", Route::InChunksBesideTheLength("/beside.bin", part), 0, true, "", true},
      {"chunks of a cut body beside its length", Route::RechunkedCut("/rechunked.bin", source_, 1 << 20), 0, false,
       two_parts, false},
      {"chunked with a form feed",
       Route::InChunksNamed("/form-feed.bin", part, (long long)source_.size(), "chunked\f,"), 0, true, "", true},
      {"chunked only on a folded line, ends early",
       Route::EndsEarlyUnderAFoldedCoding("/folded.bin", source_, 1 << 20), 0, false, two_parts, false},
  };
  zv_test::HttpFaultServer server;
  for (const Row& row : rows) server.AddRoute(row.route);
  ASSERT_TRUE(server.Start());
  const platform::http::Options plain;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A HEAD left unanswered ends soon.
    if (row.route.head_fault == Fault::kSilent) {
      Manager(&TwoAttempts).SetLowSpeedLimit(zv_test::kUnansweredLowSpeedBytes, zv_test::kUnansweredLowSpeedSeconds);
    } else {
      Manager(&TwoAttempts).SetLowSpeedLimit(plain.low_speed_bytes, plain.low_speed_seconds);
    }
    const std::string url = server.Url(row.route.path);
    const std::string background = Save("bg" + row.route.path.substr(1));
    const std::string sync = Save("sync" + row.route.path.substr(1));
    zv_test::WriteFile(background, "the good file");
    zv_test::WriteFile(sync, "the good file");
    Outcome out;
    Manager(&TwoAttempts)
        .AddDownloadFileTask(0, url.c_str(), "", &out, background.c_str(), row.given, OnFinish,
                             nullptr);
    ASSERT_TRUE(out.Wait());
    EXPECT_EQ(out.ok, row.whole ? 1 : 0);
    if (row.whole) {
      EXPECT_TRUE(zv_test::ReadFile(background) == row.route.body);
      EXPECT_FALSE(zv_test::Exists(background + ".downloading"));
    } else {
      EXPECT_TRUE(zv_test::ReadFile(background) == "the good file");
      EXPECT_TRUE(zv_test::ReadFile(background + ".downloading") == row.kept);
    }
    if (!row.sync_runs) continue;
    EXPECT_EQ(HttpDownloadFileInCurrentThread(url.c_str(), sync.c_str(), row.given, nullptr),
              row.sync_whole);
    EXPECT_TRUE(zv_test::ReadFile(sync) == (row.sync_whole ? row.route.body : "the good file"));
    EXPECT_FALSE(zv_test::Exists(sync + ".downloading"));
  }
}

TEST_F(FileTaskTest, AnIgnoredRangeStartsTheFileAgain) {
  zv_test::HttpFaultServer server;
  auto route = zv_test::HttpRoute::Body("/full.bin", source_.substr(0, 50000));
  route.honour_range = false;
  route.cut_after = 1000;
  route.cut_requests = 1;
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());
  Outcome out;
  Manager(&TwoAttempts).AddDownloadFileTask(0, server.Url("/full.bin").c_str(), "", &out,
                                            Save("full.bin").c_str(), uint32_t(route.body.size()),
                                            OnFinish, nullptr);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.ok, 1);
  EXPECT_TRUE(zv_test::ReadFile(Save("full.bin")) == route.body);
  auto requests = server.Requests("/full.bin");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].head.find("Range: bytes=1000-"), std::string::npos);
}

// A synchronous download that fails keeps the file it was to replace, and
// leaves no working file; one that succeeds replaces it.
TEST_F(FileTaskTest, ASynchronousDownloadThatFailsKeepsTheOldFile) {
  zv_test::HttpFaultServer server;
  auto cut = zv_test::HttpRoute::Body("/cut.bin", source_.substr(0, 200000));
  cut.cut_after = 70000;
  server.AddRoute(cut);
  server.AddRoute(zv_test::HttpRoute::Body("/whole.bin", source_.substr(0, 200000)));
  ASSERT_TRUE(server.Start());
  for (const char* name : {"s.bin", "s.bin.downloading"}) {
    const std::string save = Save(name);
    zv_test::WriteFile(save, "the good file");
    EXPECT_FALSE(HttpDownloadFileInCurrentThread(server.Url("/cut.bin").c_str(), save.c_str(), 200000,
                                                 nullptr))
        << name;
    EXPECT_EQ(zv_test::ReadFile(save), "the good file") << name;
    EXPECT_FALSE(zv_test::Exists(save + ".downloading")) << name;
  }
  EXPECT_TRUE(HttpDownloadFileInCurrentThread(server.Url("/whole.bin").c_str(), Save("s.bin").c_str(),
                                              200000, nullptr));
  EXPECT_TRUE(zv_test::ReadFile(Save("s.bin")) == source_.substr(0, 200000));
  EXPECT_FALSE(zv_test::Exists(Save("s.bin.downloading")));
}

// The synchronous download's mid-body step: run once, from its progress.
std::function<void()> g_in_body;
void InBody(int32_t, int32_t, const char*, const char*) {
  if (g_in_body) std::exchange(g_in_body, nullptr)();
}

// A link or a second name of another file planted as the working file is
// not written through: the file elsewhere is neither emptied nor written,
// nothing takes the save path's place, and the download fails as one whose
// file cannot be opened.
TEST_F(FileTaskTest, AWorkingFileThatIsALinkIsNotWrittenThrough) {
  zv_test::HttpFaultServer server;
  server.AddRoute(zv_test::HttpRoute::Body("/f.bin", "file data"));
  ASSERT_TRUE(server.Start());
  // Each case has its save file and its file elsewhere.
  auto make = [](const std::string& save, const std::string& elsewhere) {
    zv_test::WriteFile(save, "the good file");
    zv_test::WriteFile(elsewhere, "another file");
  };
  auto kept = [](const std::string& save, const std::string& elsewhere) {
    EXPECT_EQ(zv_test::ReadFile(elsewhere), "another file");
    struct stat status;
    ASSERT_EQ(::lstat(save.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(zv_test::ReadFile(save), "the good file");
  };
  for (const std::string kind : {"link", "hard link"}) {
    SCOPED_TRACE(kind);
    const std::string save = Save(kind + ".bin"), elsewhere = save + ".elsewhere";
    make(save, elsewhere);
    ASSERT_TRUE(zv_test::PutAtWorkingName(kind, save + ".downloading", elsewhere));
    Outcome out;
    Manager(&TwoAttempts)
        .AddDownloadFileTask(0, server.Url("/f.bin").c_str(), "", &out, save.c_str(), 0, OnFinish,
                             nullptr);
    ASSERT_TRUE(out.Wait());
    EXPECT_EQ(out.ok, 0);
    kept(save, elsewhere);
  }

  // The synchronous download removes what it finds there first; what is put
  // there before the body comes is refused all the same, and only the file
  // it wrote, with no other name, is put in place.
  struct Row {
    std::string kind;
    bool in_body;
  };
  const Row rows[] = {{"link", false}, {"hard link", false}, {"link", true}, {"another file", true},
                      {"second name", true}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.kind + (row.in_body ? " in the body" : " before it"));
    const std::string name = "s" + std::to_string(i) + ".bin", sync = Save(name);
    const std::string working = sync + ".downloading", elsewhere = sync + ".elsewhere";
    const std::string other = row.kind == "second name" ? sync + ".second" : elsewhere;
    make(sync, elsewhere);
    auto planted = zv_test::HttpRoute::Body("/" + name, "file data");
    auto put = [&] { EXPECT_TRUE(zv_test::PutAtWorkingName(row.kind, working, other)); };
    if (row.in_body) {
      g_in_body = put;
    } else {
      planted.before_body = put;
    }
    server.AddRoute(planted);
    EXPECT_FALSE(HttpDownloadFileInCurrentThread(server.Url(planted.path).c_str(), sync.c_str(), 0,
                                                 &InBody));
    EXPECT_FALSE(g_in_body);
    kept(sync, elsewhere);
  }
}

// A download whose file cannot be put in place (the save path names a
// folder) ends as a failure; its data stay in the working file.
TEST_F(FileTaskTest, AFailedRenameIsReportedAsAFailure) {
  zv_test::HttpFaultServer server;
  server.AddRoute(zv_test::HttpRoute::Body("/f.bin", "file data"));
  ASSERT_TRUE(server.Start());
  ASSERT_EQ(::mkdir(Save("folder").c_str(), 0700), 0);
  Outcome out;
  Manager().AddDownloadFileTask(0, server.Url("/f.bin").c_str(), "", &out, Save("folder").c_str(), 0,
                                OnFinish, nullptr);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.ok, 0);
  EXPECT_TRUE(platform::IsDirectory(Save("folder")));
  EXPECT_EQ(zv_test::ReadFile(Save("folder.downloading")), "file data");
}

// An error status fails a file download, which saves nothing; a text
// request hands the reply to its reader as any other, in one request.
TEST_F(FileTaskTest, ErrorStatusesFailDownloadsButReachTextReaders) {
  zv_test::HttpFaultServer server;
  for (const char* path : {"/500", "/500?text"}) {
    zv_test::HttpRoute broken;
    broken.path = path;
    broken.status = 500;
    broken.body = "server error page";
    server.AddRoute(broken);
  }
  ASSERT_TRUE(server.Start());
  auto& manager = Manager(&FileTaskRetryPolicy);
  for (std::string path : {"/404", "/500"}) {
    const std::string page = path == "/404" ? "<html>404 Not Found</html>" : "server error page";
    const std::string text_path = path + "?text";
    Outcome file, text;
    manager.AddDownloadFileTask(0, server.Url(path).c_str(), "", &file, Save("e.bin").c_str(), 0,
                                OnFinish, nullptr);
    manager.AddDownloadTextTask(0, server.Url(text_path).c_str(), &text, OnFinish, "");
    ASSERT_TRUE(file.Wait());
    ASSERT_TRUE(text.Wait());
    EXPECT_EQ(file.ok, 0) << path;
    EXPECT_EQ(text.ok, 1) << path;
    EXPECT_EQ(text.text, page) << path;
    EXPECT_EQ(server.Requests(text_path).size(), 1u) << path;
    EXPECT_FALSE(zv_test::Exists(Save("e.bin"))) << path;
    EXPECT_TRUE(zv_test::ReadFile(Save("e.bin.downloading")).empty()) << path;

    std::string reply;
    EXPECT_TRUE(HttpDownloadTextInCurrentThread(server.Url(text_path).c_str(), nullptr, reply));
    EXPECT_EQ(reply, page) << path;
    EXPECT_FALSE(HttpDownloadFileInCurrentThread(server.Url(path).c_str(), Save("s.bin").c_str(),
                                                 0, nullptr));
    EXPECT_FALSE(zv_test::Exists(Save("s.bin"))) << path;
  }
  // Only a transfer that fails in libcurl is tried again.
  auto cut = zv_test::HttpRoute::Body("/cut", "a reply cut short");
  cut.cut_after = 5;
  server.AddRoute(cut);
  Outcome failed;
  manager.AddPostTextTask(0, server.Url("/cut").c_str(), "a=1", &failed, OnFinish, "");
  ASSERT_TRUE(failed.Wait());
  EXPECT_EQ(failed.ok, 0);
  EXPECT_EQ(server.Requests("/cut").size(), 5u);
}

TEST_F(FileTaskTest, RedirectsStayOnHttp) {
  zv_test::HttpFaultServer server;
  auto target = zv_test::HttpRoute::Body("/target", "arrived");
  server.AddRoute(target);
  server.AddRoute(zv_test::HttpRoute::Redirect("/go", "/target"));
  server.AddRoute(zv_test::HttpRoute::Redirect("/file", "file:///etc/hostname"));
  ASSERT_TRUE(server.Start());

  Outcome ok, refused;
  Manager().AddDownloadTextTask(0, server.Url("/go").c_str(), &ok, OnFinish, "");
  Manager().AddDownloadFileTask(0, server.Url("/file").c_str(), "", &refused,
                                Save("f.txt").c_str(), 5, OnFinish, nullptr);
  ASSERT_TRUE(ok.Wait());
  ASSERT_TRUE(refused.Wait());
  EXPECT_EQ(ok.ok, 1);
  EXPECT_EQ(ok.text, "arrived");
  EXPECT_EQ(refused.ok, 0);
  EXPECT_FALSE(zv_test::Exists(Save("f.txt")));
}

TEST_F(FileTaskTest, SizesPast4GiBAreReadWholeAndTooLargeADownloadFails) {
  // The reply states 4 GiB + 100 bytes: read as 64 bits, never as 100.
  zv_test::HttpFaultServer server;
  auto huge = zv_test::HttpRoute::Body("/huge.bin", "short body");
  huge.head_length = (1LL << 32) + 100;
  server.AddRoute(huge);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(GetFileSizeWithUrl(server.Url("/huge.bin").c_str()), (int64_t{1} << 32) + 100);

  // The tasks count in 32 bits: such a file fails before any byte is fetched.
  Outcome task;
  Manager().AddDownloadFileTask(0, server.Url("/huge.bin").c_str(), "", &task,
                                Save("huge.bin").c_str(), 0, OnFinish, OnProgress);
  ASSERT_TRUE(task.Wait());
  EXPECT_EQ(task.ok, 0);
  EXPECT_EQ(task.progress_calls, 0);
  EXPECT_FALSE(HttpDownloadFileInCurrentThread(server.Url("/huge.bin").c_str(),
                                               Save("sync.bin").c_str(), 0, nullptr));
  for (const auto& request : server.Requests("/huge.bin")) EXPECT_EQ(request.method, "HEAD");
  EXPECT_FALSE(zv_test::Exists(Save("huge.bin")));
  EXPECT_FALSE(zv_test::Exists(Save("sync.bin")));
}

TEST_F(FileTaskTest, PostsBodiesAndSynchronousRequestsWork) {
  zv_test::HttpFaultServer server;
  auto api = zv_test::HttpRoute::Body("/api", "{\"result\":true}");
  server.AddRoute(api);
  ASSERT_TRUE(server.Start());
  Outcome out;
  Manager().AddPostTextTask(0, server.Url("/api").c_str(), "a=1&b=2", &out, OnFinish, "");
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.text, api.body);
  auto requests = server.Requests("/api");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, "a=1&b=2");

  std::string reply;
  EXPECT_TRUE(HttpDownloadTextInCurrentThread(server.Url("/api").c_str(), "x=1", reply));
  EXPECT_EQ(reply, api.body);
  EXPECT_TRUE(HttpDownloadFileInCurrentThread(server.Url("/api").c_str(), Save("api.json").c_str(),
                                              0, nullptr));
  EXPECT_EQ(zv_test::ReadFile(Save("api.json")), api.body);
}

TEST_F(FileTaskTest, AnOverlongTextReplyFailsWithoutRetry) {
  zv_test::HttpFaultServer server;
  auto huge = zv_test::HttpRoute::Body("/huge", std::string(kMaxTextReplyBytes + 1, 'j'));
  server.AddRoute(huge);
  auto limit = zv_test::HttpRoute::Body("/limit", std::string(kMaxTextReplyBytes, 'k'));
  server.AddRoute(limit);
  ASSERT_TRUE(server.Start());
  Outcome over, at_limit;
  Manager(&TwoAttempts).AddDownloadTextTask(0, server.Url("/huge").c_str(), &over, OnFinish, "");
  Manager().AddDownloadTextTask(0, server.Url("/limit").c_str(), &at_limit, OnFinish, "");
  ASSERT_TRUE(over.Wait());
  ASSERT_TRUE(at_limit.Wait());
  EXPECT_EQ(over.ok, 0);
  EXPECT_LE(over.text.size(), kMaxTextReplyBytes);
  EXPECT_EQ(server.Requests("/huge").size(), 1u);  // a second attempt would fare no better
  EXPECT_EQ(at_limit.ok, 1);
  EXPECT_EQ(at_limit.text.size(), kMaxTextReplyBytes);

  std::string reply;
  EXPECT_FALSE(HttpDownloadTextInCurrentThread(server.Url("/huge").c_str(), nullptr, reply));
  EXPECT_LE(reply.size(), kMaxTextReplyBytes);
}

TEST_F(FileTaskTest, AStalledTransferEndsByTheLowSpeedLimit) {
  zv_test::HttpFaultServer server;
  server.AddRoute(StallRoute());
  ASSERT_TRUE(server.Start());
  auto& manager = Manager();
  manager.SetLowSpeedLimit(1000, 1);
  Outcome out;
  manager.AddDownloadFileTask(0, server.Url("/stall").c_str(), "", &out, Save("st.bin").c_str(),
                              100000, OnFinish, nullptr);
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.ok, 0);
  EXPECT_FALSE(zv_test::Exists(Save("st.bin")));
  server.Stop();
}

TEST_F(FileTaskTest, StoppingAStalledTaskEndsItAndTheManagerWaitsForIt) {
  zv_test::HttpFaultServer server;
  server.AddRoute(StallRoute());
  ASSERT_TRUE(server.Start());
  auto& manager = Manager();
  EXPECT_FALSE(manager.DestroyTask(0));
  Outcome stopped, orphan;
  int32_t id = manager.AddDownloadFileTask(0, server.Url("/stall").c_str(), "", &stopped,
                                           Save("a.bin").c_str(), 100000, OnFinish, nullptr);
  manager.AddDownloadFileTask(0, server.Url("/stall").c_str(), "", &orphan, Save("b.bin").c_str(),
                              100000, OnFinish, nullptr);
  EXPECT_EQ(manager.GetTaskCount(), 2u);
  ASSERT_TRUE(test_support::WaitUntil([&] { return server.Requests("/stall").size() >= 2; }));
  EXPECT_TRUE(manager.DestroyTask(id));
  EXPECT_FALSE(manager.DestroyTask(id));
  ASSERT_TRUE(stopped.Wait());
  EXPECT_EQ(stopped.ok, 0);
  EXPECT_EQ(manager.GetTaskCount(), 1u);
  // Stopping with a wait returns after the task's finish callback.
  Outcome waited;
  int32_t third = manager.AddDownloadFileTask(0, server.Url("/stall").c_str(), "", &waited,
                                              Save("c.bin").c_str(), 100000, OnFinish, nullptr);
  ASSERT_TRUE(test_support::WaitUntil([&] { return server.Requests("/stall").size() >= 3; }));
  EXPECT_TRUE(manager.DestroyTaskAndWait(third));
  EXPECT_EQ(waited.finishes, 1);
  EXPECT_FALSE(manager.DestroyTaskAndWait(third));
  // The manager's end stops the other task and waits until its thread is gone.
  manager_.reset();
  EXPECT_EQ(orphan.finishes, 1);
  EXPECT_EQ(orphan.ok, 0);
}

// Counts the task threads that touched it and have ended since. Its end
// takes a while, as a transfer library's thread-local state may, so a wait
// that returns before the thread has ended shows.
std::atomic<int> g_threads_ended{0};
struct ThreadEndMark {
  bool armed = false;
  ~ThreadEndMark() {
    if (!armed) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++g_threads_ended;
  }
};
thread_local ThreadEndMark t_end_mark;

TEST_F(FileTaskTest, WaitingForAFinishedTaskReturnsOnceItsThreadHasEnded) {
  zv_test::HttpFaultServer server;
  server.AddRoute(zv_test::HttpRoute::Body("/go", "done"));
  ASSERT_TRUE(server.Start());
  // A task takes itself off the list right after its finish callback; the
  // wait still covers its thread, up to the end of its thread-local state.
  auto finish = [](int32_t context, int64_t userid, int32_t task_id, uint8_t ok, const char* a,
                   const char* text, void* user, const char* name) {
    t_end_mark.armed = true;
    OnFinish(context, userid, task_id, ok, a, text, user, name);
  };
  const int ended = g_threads_ended.load();
  Outcome out;
  auto& manager = Manager();
  int32_t id = manager.AddDownloadTextTask(0, server.Url("/go").c_str(), &out, finish, "");
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.ok, 1);
  manager.DestroyTaskAndWait(id);
  EXPECT_EQ(g_threads_ended.load(), ended + 1);
}

TEST_F(FileTaskTest, SessionKeysInUrlsNeverReachTheLog) {
  zv_test::HttpFaultServer server;
  auto api = zv_test::HttpRoute::Body("/api?uid=1&sessionkey=TOPSECRET42", "ok");
  server.AddRoute(api);
  ASSERT_TRUE(server.Start());
  ASSERT_NE(InitLibraryLog((folder_ + "/*").c_str(), "talvo"), nullptr);
  Outcome out;
  Manager().AddDownloadTextTask(0, server.Url(api.path).c_str(), &out, OnFinish, "");
  ASSERT_TRUE(out.Wait());
  EXPECT_EQ(out.ok, 1);
  manager_.reset();
  CloseLibraryLog();
  // Every day's file: the task may have run across midnight.
  const std::string log = zv_test::DatedLogs(folder_, "talvo").Since();
  EXPECT_NE(log.find("uid=1&sessionkey=****(11)"), std::string::npos);
  EXPECT_EQ(log.find("TOPSECRET42"), std::string::npos);
}

void ThrowingFinish(int32_t, int64_t, int32_t, uint8_t, const char*, const char*, void* user,
                    const char*) {
  static_cast<Outcome*>(user)->finishes = 1;
  throw std::runtime_error("host callback failed");
}

TEST_F(FileTaskTest, AnExceptionOnATaskThreadWritesADumpAndSparesTheProcess) {
  zv_test::HttpFaultServer server;
  ASSERT_TRUE(server.Start());
  Outcome out;
  Manager().AddDownloadTextTask(0, server.Url("/x").c_str(), &out, ThrowingFinish, "");
  std::string folder = GetDebugLogFolder();
  EXPECT_TRUE(test_support::WaitUntil([&] {
    for (const auto& e : platform::ListDir(folder).value_or(std::vector<platform::DirEntry>{}))
      if (e.name.rfind("dump-file_task-", 0) == 0) return true;
    return false;
  }));
  EXPECT_EQ(Manager().GetTaskCount(), 1u);  // stays listed, makes no other callback
}

TEST(FileTaskPolicy, RetriesFiveTimesUnlessTheNetworkIsLost) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(FileTaskRetryPolicy(i)) << i;
  EXPECT_FALSE(FileTaskRetryPolicy(5));
  SetNetworkLostProbe([] { return true; });
  EXPECT_FALSE(FileTaskRetryPolicy(0));
  SetNetworkLostProbe(nullptr);
  CFileTaskManager none(nullptr);
  EXPECT_TRUE(none.CanRetry(0));
  EXPECT_FALSE(none.CanRetry(1));
  EXPECT_EQ(MakeDownloadingFileName("a.bin"), "a.bin.downloading");
  EXPECT_EQ(MakeDownloadingFileName("a.downloading"), "a.downloading");
  EXPECT_EQ(GetFileTaskManager(), GetFileTaskManager());
}

}  // namespace
}  // namespace talvo
