// The HTTP layer against a private nginx and the scripted fault server: pages,
// sizes, redirects, error statuses, and file downloads that resume (only the
// same file), restart, stop and keep their working file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http_fault_server.h"
#include "nginx_server.h"
#include "platform/http/http.h"
#include "support/wait_until.h"
#include "test_files.h"

namespace platform::http {
namespace {

using namespace std::chrono_literals;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = zv_test::MakeTempFolder("http-layer");
    source_ = zv_test::RandomBytes(200000, 3);
  }
  void TearDown() override {
    server_.Stop();
    zv_test::RemoveTree(folder_);
  }
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  zv_test::HttpRoute Route(const std::string& path) const {
    auto route = zv_test::HttpRoute::Body(path, source_);
    return route;
  }
  // One attempt of a download of url into target, from what the working
  // file holds.
  Outcome Attempt(const std::string& url, const std::string& target, Options options = {}) {
    FileDownload download(url, target);
    EXPECT_TRUE(download.Open(true));
    Outcome outcome = download.Attempt(options, nullptr);
    EXPECT_TRUE(download.Close());
    return outcome;
  }

  std::string folder_, source_;
  zv_test::HttpFaultServer server_;
};

TEST_F(HttpTest, PagesKeepAnyBodyButSucceedOnlyWith2xx) {
  zv_test::HttpRoute page = Route("/page");
  page.body = "page text";
  server_.AddRoute(page);
  zv_test::HttpRoute broken = Route("/broken");
  broken.status = 500;
  broken.body = "error page";
  server_.AddRoute(broken);
  ASSERT_TRUE(server_.Start());
  struct Row {
    std::string path, post;
    bool ok;
    long status;
    std::string text;
  };
  const Row rows[] = {
      {"/page", "", true, 200, "page text"},
      {"/page", "a=1&b=2", true, 200, "page text"},
      {"/broken", "", false, 500, "error page"},
      {"/missing", "", false, 404, "<html>404 Not Found</html>"},
  };
  for (const Row& row : rows) {
    std::string text = "kept:";
    Outcome outcome = FetchText(server_.Url(row.path), row.post, Options(), text);
    EXPECT_EQ(outcome.ok(), row.ok) << row.path;
    EXPECT_EQ(outcome.status, row.status) << row.path;
    EXPECT_EQ(outcome.setup_code, 0);
    EXPECT_EQ(text, "kept:" + row.text) << row.path;
  }
  auto posts = server_.Requests("/page");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].method, "GET");
  EXPECT_EQ(posts[1].method, "POST");
  EXPECT_EQ(posts[1].body, "a=1&b=2");

  std::string bounded;
  Outcome over = FetchText(server_.Url("/page"), "", Options(), bounded, 4);
  EXPECT_TRUE(over.too_large);
  EXPECT_FALSE(over.ok());
  EXPECT_LE(bounded.size(), 4u);
}

// A HEAD's length is read as 64 bits and only from a 2xx reply; a HEAD
// that did not complete tells nothing, which is not "no length".
TEST_F(HttpTest, HeadLengthsAre64BitAndUnknownWhenTheHeadDidNotComplete) {
  using R = zv_test::HttpRoute;
  zv_test::HttpRoute huge = Route("/huge");
  huge.head_length = (1LL << 32) + 100;
  zv_test::HttpRoute unstated = Route("/unstated");
  unstated.send_length = false;
  const R routes[] = {
      huge, Route("/file"), unstated,
      R::EndsEarlyHeadFails("/reset", source_, 10, R::HeadFault::kReset),
      R::EndsEarlyHeadFails("/silent", source_, 10, R::HeadFault::kSilent),
      R::EndsEarlyHeadFails("/loop", source_, 10, R::HeadFault::kRedirectLoop),
      R::LowerCaseError("/lower", "<html>404</html>"),
  };
  for (const R& route : routes) server_.AddRoute(route);
  ASSERT_TRUE(server_.Start());
  Options quick;  // a HEAD left unanswered ends soon
  quick.low_speed_bytes = zv_test::kUnansweredLowSpeedBytes;
  quick.low_speed_seconds = zv_test::kUnansweredLowSpeedSeconds;
  struct Row {
    std::string url;
    int64_t length;
    int curl_code;
    long status;
  };
  const Row rows[] = {
      {server_.Url("/huge"), (int64_t{1} << 32) + 100, 0, 200},
      {server_.Url("/file"), int64_t(source_.size()), 0, 200},
      {server_.Url("/unstated"), 0, 0, 200},
      {server_.Url("/missing"), 0, 0, 404},
      {server_.Url("/reset"), -1, 56, 0},
      {server_.Url("/silent"), -1, 28, 0},
      {server_.Url("/loop"), -1, 47, 302},
      {server_.Url("/lower"), -1, 8, 200},  // libcurl reads the line as 200
      {"http://127.0.0.1:1/x", -1, 7, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    Outcome outcome;
    const Options options = row.curl_code == 28 ? quick : Options();
    EXPECT_EQ(RequestHeadLength(row.url, options, &outcome), row.length);
    EXPECT_EQ(outcome.curl_code, row.curl_code);
    EXPECT_EQ(outcome.status, row.status);
  }
}

TEST_F(HttpTest, RedirectsGoToHttpOnly) {
  server_.AddRoute(Route("/target"));
  auto go = zv_test::HttpRoute::Redirect("/go", "/target");
  server_.AddRoute(go);
  auto file = zv_test::HttpRoute::Redirect("/file-scheme", "file:///etc/hostname");
  server_.AddRoute(file);
  ASSERT_TRUE(server_.Start());
  std::string text;
  EXPECT_TRUE(FetchText(server_.Url("/go"), "", Options(), text).ok());
  EXPECT_TRUE(text == source_);
  text.clear();
  EXPECT_FALSE(FetchText(server_.Url("/file-scheme"), "", Options(), text).ok());
  EXPECT_TRUE(text.empty());
  EXPECT_FALSE(Attempt(server_.Url("/file-scheme"), Path("f.txt")).ok());
  EXPECT_TRUE(zv_test::ReadFile(Path("f.txt.downloading")).empty());
}

TEST_F(HttpTest, AFullDownloadFromNginxReplacesTheTargetThroughItsWorkingFile) {
  const std::string root = Path("www");
  ::mkdir(root.c_str(), 0700);
  zv_test::WriteFile(root + "/big.bin", source_);
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root)) << nginx.error();
  zv_test::WriteFile(Path("big.bin"), "old file");
  FileDownload download(nginx.Url("/big.bin"), Path("big.bin"));
  EXPECT_EQ(download.working_path(), Path("big.bin.downloading"));
  ASSERT_TRUE(download.Open(false));
  int64_t last_file = 0, last_attempt = 0;
  Outcome outcome = download.Attempt(Options(), [&](int64_t file, int64_t attempt) {
    last_file = file;
    last_attempt = attempt;
    return true;
  });
  EXPECT_TRUE(outcome.ok());
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(last_file, int64_t(source_.size()));
  EXPECT_EQ(last_attempt, int64_t(source_.size()));
  EXPECT_EQ(zv_test::ReadFile(Path("big.bin")), "old file");  // untouched until put in place
  EXPECT_EQ(download.PutInPlace(), 0);
  EXPECT_TRUE(zv_test::ReadFile(Path("big.bin")) == source_);
  EXPECT_FALSE(zv_test::Exists(Path("big.bin.downloading")));
  EXPECT_EQ(DownloadingName("a.downloading"), "a.downloading");
}

// Each working file holds the first 1000 bytes and the validator of the
// file, from a first request cut there; the next attempt resumes.
TEST_F(HttpTest, AResumeKeepsBytesOnlyForA206AtTheAskedByte) {
  zv_test::HttpRoute honoured = Route("/honoured");
  zv_test::HttpRoute ignored = Route("/ignored");
  ignored.honour_range = false;
  zv_test::HttpRoute misplaced = Route("/misplaced");
  misplaced.misplace_range = true;
  for (zv_test::HttpRoute* r : {&honoured, &ignored, &misplaced}) {
    r->cut_after = 1000;
    r->cut_requests = 1;
    server_.AddRoute(*r);
  }
  zv_test::HttpRoute error = Route("/error");
  error.status = 500;
  error.body = "error page";
  server_.AddRoute(error);
  ASSERT_TRUE(server_.Start());
  const std::string partial = source_.substr(0, 1000);
  struct Row {
    const char* path;
    bool ok;
    long status;
    std::string after;  // the working file afterwards
  };
  const Row rows[] = {
      {"/honoured", true, 206, source_},
      {"/ignored", true, 200, source_},     // started again
      {"/misplaced", false, 206, ""},       // emptied: the next attempt starts over
      {"/error", false, 500, partial},      // an error page is never written
      {"/missing", false, 404, partial},
  };
  for (const Row& row : rows) {
    const std::string target = Path(std::string(row.path + 1) + ".bin");
    const std::string url = server_.Url(row.path);
    if (row.status >= 400) {
      zv_test::WriteFile(target + ".downloading", partial);
      zv_test::WriteFile(target + ".downloading.validator",
                         EncodeValidator({"\"kept\"", "", int64_t(source_.size())}));
    } else {
      EXPECT_FALSE(Attempt(url, target).ok()) << row.path;
    }
    ASSERT_TRUE(zv_test::ReadFile(target + ".downloading") == partial) << row.path;
    Outcome outcome = Attempt(url, target);
    EXPECT_EQ(outcome.ok(), row.ok) << row.path;
    EXPECT_EQ(outcome.status, row.status) << row.path;
    EXPECT_TRUE(zv_test::ReadFile(target + ".downloading") == row.after) << row.path;
    auto requests = server_.Requests(row.path);
    ASSERT_FALSE(requests.empty()) << row.path;
    EXPECT_NE(requests.back().head.find("Range: bytes=1000-"), std::string::npos) << row.path;
    EXPECT_NE(requests.back().head.find("If-Range: \""), std::string::npos) << row.path;
  }
  // A working file longer than the resource: 416, emptied, then whole.
  zv_test::WriteFile(Path("long.bin.downloading"), source_ + "tail");
  zv_test::WriteFile(Path("long.bin.downloading.validator"),
                     zv_test::ReadFile(Path("honoured.bin.downloading.validator")));
  EXPECT_EQ(Attempt(server_.Url("/honoured"), Path("long.bin")).status, 416);
  EXPECT_TRUE(zv_test::ReadFile(Path("long.bin.downloading")).empty());
  EXPECT_TRUE(Attempt(server_.Url("/honoured"), Path("long.bin")).ok());
  EXPECT_TRUE(zv_test::ReadFile(Path("long.bin.downloading")) == source_);
}

// The server's file changes between two attempts, each of a download object
// of its own as after a restart of the program: the result is the new file
// byte for byte, never the old file's first part and the new one's rest. An
// unchanged file is resumed.
TEST_F(HttpTest, AResumedDownloadContinuesOnlyTheSameFile) {
  const std::string root = Path("www");
  ::mkdir(root.c_str(), 0700);
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root)) << nginx.error();
  const std::string old_file = zv_test::RandomBytes(3 << 20, 11);
  struct Row {
    const char* name;
    std::string next;  // what the server has for the second attempt
  };
  const Row rows[] = {
      {"same", old_file},
      {"changed", zv_test::RandomBytes(3 << 20, 12)},
      {"longer", zv_test::RandomBytes(4 << 20, 13)},
  };
  for (const Row& row : rows) {
    const std::string served = root + "/" + row.name + ".bin";
    const std::string target = Path(std::string(row.name) + ".bin");
    zv_test::WriteFile(served, old_file);
    {
      FileDownload first(nginx.Url(std::string("/") + row.name + ".bin"), target);
      ASSERT_TRUE(first.Open(false));
      // Ended by its receiver past the first MiB, as a kill would end it.
      first.Attempt(Options(), [](int64_t file_bytes, int64_t) { return file_bytes < (1 << 20); });
      ASSERT_TRUE(first.Close());
    }
    const int64_t kept = int64_t(zv_test::ReadFile(target + ".downloading").size());
    ASSERT_GE(kept, 1 << 20) << row.name;
    ASSERT_LT(kept, int64_t(old_file.size())) << row.name;
    if (row.next != old_file) {
      zv_test::WriteFile(served, row.next);
      // A later second, as a new file would have.
      const struct timespec times[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 100, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, served.c_str(), times, 0), 0);
    }

    FileDownload second(nginx.Url(std::string("/") + row.name + ".bin"), target);
    ASSERT_TRUE(second.Open(true));
    EXPECT_EQ(second.file_bytes(), kept) << row.name;
    int64_t attempt_bytes = 0;
    Outcome outcome = second.Attempt(Options(), [&](int64_t, int64_t attempt) {
      attempt_bytes = attempt;
      return true;
    });
    EXPECT_TRUE(outcome.ok()) << row.name;
    EXPECT_EQ(outcome.status, row.next == old_file ? 206 : 200) << row.name;
    EXPECT_EQ(attempt_bytes, int64_t(row.next.size()) - (row.next == old_file ? kept : 0)) << row.name;
    ASSERT_EQ(second.PutInPlace(), 0);
    EXPECT_TRUE(zv_test::ReadFile(target) == row.next) << row.name;
    EXPECT_FALSE(zv_test::Exists(target + ".downloading.validator")) << row.name;
  }
}

// Across downloads, bytes that cannot be named to the server start over: a
// working file without a validator file. Within one download, the bytes it
// wrote are continued: with If-Range when the first reply carried a
// validator, plainly when it did not. A download that keeps no validator
// never writes one.
TEST_F(HttpTest, OwnBytesResumeWithOrWithoutAValidator) {
  struct Row {
    const char* path;
    bool send_etag;
    bool keep_validator;
  };
  const Row rows[] = {
      {"/plain", false, true},
      {"/tagged", true, true},
      {"/unkept", true, false},
  };
  for (const Row& row : rows) {
    zv_test::HttpRoute route = Route(row.path);
    route.send_etag = row.send_etag;
    route.cut_after = 70000;  // every request
    server_.AddRoute(route);
  }
  server_.AddRoute(Route("/file"));
  ASSERT_TRUE(server_.Start());

  zv_test::WriteFile(Path("f.bin.downloading"), source_.substr(0, 1000));
  EXPECT_TRUE(Attempt(server_.Url("/file"), Path("f.bin")).ok());
  EXPECT_TRUE(zv_test::ReadFile(Path("f.bin.downloading")) == source_);
  EXPECT_EQ(server_.Requests("/file").at(0).head.find("Range:"), std::string::npos);

  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string target = Path(std::string(row.path + 1) + ".bin");
    FileDownload download(server_.Url(row.path), target, row.keep_validator);
    ASSERT_TRUE(download.Open(false));
    for (int64_t cut : {70000, 140000}) {
      EXPECT_FALSE(download.Attempt(Options(), nullptr).ok());
      EXPECT_EQ(download.file_bytes(), cut);
      EXPECT_EQ(zv_test::Exists(download.validator_path()), row.send_etag && row.keep_validator);
      ASSERT_TRUE(download.Close());
      ASSERT_TRUE(download.Open(true));  // as a task's next attempt does
    }
    EXPECT_TRUE(download.Attempt(Options(), nullptr).ok());
    EXPECT_EQ(download.PutInPlace(), 0);
    EXPECT_TRUE(zv_test::ReadFile(target) == source_);
    EXPECT_FALSE(zv_test::Exists(download.validator_path()));
    const auto requests = server_.Requests(row.path);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].head.find("Range:"), std::string::npos);
    EXPECT_NE(requests[1].head.find("Range: bytes=70000-"), std::string::npos);
    EXPECT_NE(requests[2].head.find("Range: bytes=140000-"), std::string::npos);
    for (size_t i = 1; i < requests.size(); ++i) {
      EXPECT_EQ(requests[i].head.find("If-Range: \"") != std::string::npos, row.send_etag) << i;
    }
  }
}

// Only a regular file with no other name is a working file. A FIFO in its
// place fails the open at once, where an open for writing would wait for a
// reader for ever; a link, or a second name of a file elsewhere, fails it
// too, so the file elsewhere is neither emptied nor written, whether the
// download starts afresh or resumes.
TEST_F(HttpTest, AWorkingFileThatIsNoRegularFileIsNotOpened) {
  const std::string elsewhere = Path("elsewhere.bin");
  ASSERT_TRUE(zv_test::WriteFile(elsewhere, "another file"));
  struct Row {
    const char* name;
    bool resume;
  };
  for (const Row& row : {Row{"fifo", true}, Row{"link", false}, Row{"link", true},
                         Row{"hard link", false}, Row{"hard link", true}}) {
    SCOPED_TRACE(std::string(row.name) + (row.resume ? " resumed" : " afresh"));
    const std::string target = Path(std::string(row.name) + ".bin");
    const std::string working = target + ".downloading";
    ::unlink(working.c_str());
    if (std::string(row.name) == "fifo") {
      ASSERT_EQ(::mkfifo(working.c_str(), 0600), 0);
    } else {
      ASSERT_TRUE(zv_test::PutAtWorkingName(row.name, working, elsewhere));
    }
    std::atomic<bool> done{false};
    bool opened = true;
    std::thread opener([&] {
      FileDownload download("http://127.0.0.1:1/x.bin", target);
      opened = download.Open(row.resume);
      done = true;
    });
    EXPECT_TRUE(test_support::WaitUntil([&] { return done.load(); }));
    // Past the bound a reader lets a waiting open go on, so the test ends.
    const int reader = done ? -1 : ::open(working.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    opener.join();
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(opened);
    EXPECT_EQ(zv_test::ReadFile(elsewhere), "another file");
  }
}

// The file a download wrote is the one put in place, and only while it has
// no other name: a link or another file set at the working name while the
// body came is not renamed onto the target, nor is the file once it has a
// second name, through which the target would change.
TEST_F(HttpTest, OnlyTheFileTheDownloadWroteIsPutInPlace) {
  server_.AddRoute(Route("/file"));
  ASSERT_TRUE(server_.Start());
  const std::string elsewhere = Path("elsewhere.bin");
  ASSERT_TRUE(zv_test::WriteFile(elsewhere, "another file"));
  for (const std::string kind : {"link", "another file", "second name"}) {
    SCOPED_TRACE(kind);
    const std::string target = Path(kind + ".bin"), second = Path(kind + ".second");
    ASSERT_TRUE(zv_test::WriteFile(target, "old file"));
    FileDownload download(server_.Url("/file"), target);
    ASSERT_TRUE(download.Open(false));
    bool swapped = false;
    const Outcome outcome = download.Attempt(Options(), [&](int64_t, int64_t) {
      if (!swapped) {
        swapped = true;
        EXPECT_TRUE(zv_test::PutAtWorkingName(kind, download.working_path(),
                                              kind == "second name" ? second : elsewhere));
      }
      return true;
    });
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(download.PutInPlace(), EINVAL);
    struct stat status;
    ASSERT_EQ(::lstat(target.c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(zv_test::ReadFile(target), "old file");
    EXPECT_EQ(zv_test::ReadFile(elsewhere), "another file");
  }
}

// A body that tells no length and ends where the connection closes may stop
// anywhere: short of the length a HEAD of this download told, or of the
// length a 206 told, the file is not whole, and what arrived stays for the
// next attempt. A body in chunks ends with its last chunk: whole at any
// length a HEAD told.
TEST_F(HttpTest, ABodyWithoutALengthIsWholeOnlyAtTheToldSize) {
  auto route = zv_test::HttpRoute::EndsEarly("/nolength", source_, 1000);
  route.cut_requests = 2;
  server_.AddRoute(route);
  server_.AddRoute(zv_test::HttpRoute::InChunks("/chunked", source_, 3 * (long long)source_.size()));
  ASSERT_TRUE(server_.Start());
  const int64_t size = int64_t(source_.size());
  FileDownload download(server_.Url("/nolength"), Path("n.bin"));
  download.SetHeadLength(size);
  ASSERT_TRUE(download.Open(false));
  Outcome first = download.Attempt(Options(), nullptr);  // a 200 of 1000 bytes
  EXPECT_EQ(first.curl_code, kPartialFileCode);
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(first.until_close);
  EXPECT_EQ(download.file_bytes(), 1000);
  Outcome second = download.Attempt(Options(), nullptr);  // a 206 of 1000 more
  EXPECT_EQ(second.curl_code, kPartialFileCode);
  EXPECT_EQ(second.status, 206);
  EXPECT_EQ(second.length, size);
  EXPECT_EQ(download.file_bytes(), 2000);
  EXPECT_TRUE(download.Attempt(Options(), nullptr).ok());
  EXPECT_EQ(download.PutInPlace(), 0);
  EXPECT_TRUE(zv_test::ReadFile(Path("n.bin")) == source_);

  FileDownload in_chunks(server_.Url("/chunked"), Path("c.bin"));
  in_chunks.SetHeadLength(RequestHeadLength(server_.Url("/chunked"), Options()));
  ASSERT_TRUE(in_chunks.Open(false));
  Outcome whole = in_chunks.Attempt(Options(), nullptr);
  EXPECT_TRUE(whole.ok()) << whole.curl_code;
  EXPECT_FALSE(whole.until_close);
  EXPECT_EQ(in_chunks.PutInPlace(), 0);
  EXPECT_TRUE(zv_test::ReadFile(Path("c.bin")) == source_);

  Outcome told;  // a completed 200 that told its length
  told.curl_code = 0;
  told.status = 200;
  told.length = 10;
  Outcome until_close = told;
  until_close.length = -1;
  until_close.until_close = true;
  Outcome in_parts = told;  // chunks, or HTTP/2's frames
  in_parts.length = -1;
  Outcome error = until_close;
  error.status = 500;
  Outcome part = in_parts;  // a 206 that told no whole length
  part.status = 206;
  Outcome no_content = in_parts;
  no_content.status = 204;
  no_content.length = 0;
  struct Row {
    const Outcome* outcome;
    int64_t bytes, head_length;
    bool whole;
  };
  const Row rows[] = {
      {&told, 10, 0, true},         {&told, 9, 0, false},          {&told, 10, 20, true},
      {&until_close, 9, 10, false}, {&until_close, 10, 10, true},  {&until_close, 11, 10, true},
      {&until_close, 5, 0, true},   {&in_parts, 9, 10, true},      {&in_parts, 0, 1, true},
      {&error, 10, 0, false},       {&part, 9, 10, false},         {&part, 10, 10, true},
      {&no_content, 0, 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HoldsWholeFile(*row.outcome, row.bytes, row.head_length), row.whole)
        << (&row - rows);
  }
}

// Replies are read as libcurl took them. A body that may end short unnoticed
// (ended by the close, whatever its status line says, or a 206 without a
// whole length) is held to the length the HEAD states, asked then, also
// when a HEAD asked first did not complete (reset, unanswered, redirected
// in a loop): that told no length; a status line libcurl misreads (in
// another case, an error read as 200) and two lengths fail the reply before
// a byte is kept; a body in chunks is whole as libcurl de-chunks it (its
// codings read as libcurl reads them, each line alone), and at the
// Content-Length sent beside it; a 204 is no file.
TEST_F(HttpTest, EachReplyShapeIsHeldToWhatItReallyTold) {
  const size_t part = 70000;
  using R = zv_test::HttpRoute;
  using Fault = zv_test::HttpRoute::HeadFault;
  auto mixed_case = Route("/mixed");
  mixed_case.version = "Http/1.1";
  struct Row {
    const char* name;
    zv_test::HttpRoute route;
    bool head_first;          // the download asked the HEAD before
    std::vector<int> codes;   // of its attempts
    int64_t bytes;            // in the working file at the end
    size_t heads;             // HEAD requests in all
  };
  const int64_t size = int64_t(source_.size());
  const Row rows[] = {
      {"ended by the close, short", R::EndsEarly("/close", source_, part), false, {kPartialFileCode}, int64_t(part), 1},
      {"ended by the close, whole", R::EndsEarly("/whole", source_, std::string::npos), false, {0}, size, 1},
      {"HTTP/2 on HTTP/1, short", R::Http2LineEndsEarly("/http2", source_, part), false, {kPartialFileCode},
       int64_t(part), 1},
      {"lower case, 404", R::LowerCaseError("/lower", "<html>404 Not Found</html>"), false, {8}, 0, 0},
      {"mixed case, 200", mixed_case, false, {8}, 0, 0},
      {"two lengths", R::TwoLengths("/two", source_, part), false, {8}, 0, 0},
      {"chunked, with an empty element",
       R::InChunksNamed("/comma", source_, 3 * (long long)source_.size(), "chunked,"), true, {0}, size, 1},
      // Its first reply breaks off: a part of no whole length continues a
      // file of no known length.
      {"206 of no whole length", R::UnstatedParts("/unstated", source_, part, part), false,
       {kPartialFileCode, kPartialFileCode, 0}, size, 2},
      {"204", R::NoContent("/204"), false, {kPartialFileCode}, 0, 0},
      {"HEAD reset, ended by the close", R::EndsEarlyHeadFails("/head-reset", source_, part, Fault::kReset), true,
       {56}, int64_t(part), 2},
      {"HEAD unanswered, ended by the close", R::EndsEarlyHeadFails("/head-silent", source_, part, Fault::kSilent),
       true, {28}, int64_t(part), 2},
      {"HEAD redirected in a loop, ended by the close",
       R::EndsEarlyHeadFails("/head-loop", source_, part, Fault::kRedirectLoop), true, {47}, int64_t(part), 22},
      {"chunks beside their length", R::InChunksBesideTheLength("/beside", source_), false, {0}, size, 0},
      {"chunks of a cut body beside its length", R::RechunkedCut("/rechunked", source_, part), false,
       {kPartialFileCode}, int64_t(part), 0},
      {"chunked with a form feed",
       R::InChunksNamed("/form-feed", source_, 3 * (long long)source_.size(), "chunked\f,"), true, {0}, size, 1},
      {"chunked only on a folded line, ended by the close", R::EndsEarlyUnderAFoldedCoding("/folded", source_, part),
       false, {kPartialFileCode}, int64_t(part), 1},
  };
  for (const Row& row : rows) server_.AddRoute(row.route);
  ASSERT_TRUE(server_.Start());
  Options quick;  // a HEAD left unanswered ends soon
  quick.low_speed_bytes = zv_test::kUnansweredLowSpeedBytes;
  quick.low_speed_seconds = zv_test::kUnansweredLowSpeedSeconds;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string url = server_.Url(row.route.path);
    const std::string target = Path(row.route.path.substr(1) + ".bin");
    const Options options = row.route.head_fault == Fault::kSilent ? quick : Options();
    FileDownload download(url, target);
    if (row.head_first) download.SetHeadLength(RequestHeadLength(url, options));
    ASSERT_TRUE(download.Open(false));
    for (int code : row.codes) {
      Outcome outcome = download.Attempt(options, nullptr);
      EXPECT_EQ(outcome.curl_code, code) << outcome.status;
    }
    EXPECT_EQ(download.file_bytes(), row.bytes);
    size_t heads = 0;
    for (const auto& request : server_.Requests(row.route.path)) heads += request.method == "HEAD";
    EXPECT_EQ(heads, row.heads);
    if (row.codes.back() == 0) {
      ASSERT_EQ(download.PutInPlace(), 0);
      EXPECT_TRUE(zv_test::ReadFile(target) == source_);
    }
  }
}

TEST_F(HttpTest, ACutTransferResumesWhereItStopped) {
  zv_test::HttpRoute cut = Route("/cut");
  cut.cut_after = 70000;
  cut.cut_requests = 1;
  server_.AddRoute(cut);
  ASSERT_TRUE(server_.Start());
  FileDownload download(server_.Url("/cut"), Path("cut.bin"));
  ASSERT_TRUE(download.Open(false));
  EXPECT_FALSE(download.Attempt(Options(), nullptr).ok());
  EXPECT_EQ(download.file_bytes(), 70000);
  EXPECT_TRUE(download.Attempt(Options(), nullptr).ok());
  EXPECT_EQ(download.PutInPlace(), 0);
  EXPECT_TRUE(zv_test::ReadFile(Path("cut.bin")) == source_);
  auto requests = server_.Requests("/cut");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[1].head.find("Range: bytes=70000-"), std::string::npos);
}

TEST_F(HttpTest, AStopEndsAStalledTransferWithinASecondAndKeepsTheBytes) {
  zv_test::HttpRoute stall = Route("/stall");
  stall.stall_after = 100;
  server_.AddRoute(stall);
  ASSERT_TRUE(server_.Start());
  std::atomic<uint8_t> stop{0};
  Options options;
  options.stop = &stop;  // the low-speed limit (60 s) is not what ends it
  FileDownload download(server_.Url("/stall"), Path("stall.bin"));
  ASSERT_TRUE(download.Open(false));
  std::atomic<bool> flowing{false};
  std::chrono::steady_clock::time_point stopped_at;
  std::thread stopper([&] {
    EXPECT_TRUE(test_support::WaitUntil([&] { return flowing.load(); }));
    stopped_at = std::chrono::steady_clock::now();
    stop = 1;
  });
  Outcome outcome = download.Attempt(options, [&](int64_t, int64_t) {
    flowing = true;
    return true;
  });
  const auto ended_at = std::chrono::steady_clock::now();
  stopper.join();
  EXPECT_LT(ended_at - stopped_at, 5s);
  EXPECT_TRUE(outcome.stopped);
  EXPECT_EQ(outcome.curl_code, kAbortedWriteCode);
  EXPECT_TRUE(download.Close());
  EXPECT_EQ(zv_test::ReadFile(Path("stall.bin.downloading")), source_.substr(0, 100));

  // A stop set before the transfer ends it at once; a page too.
  std::string text;
  Outcome page = FetchText(server_.Url("/stall"), "", options, text);
  EXPECT_TRUE(page.stopped);
  EXPECT_EQ(page.curl_code, kAbortedWriteCode);
}

TEST_F(HttpTest, TheLowSpeedLimitAndTheReceiverEndATransfer) {
  zv_test::HttpRoute stall = Route("/stall");
  stall.stall_after = 100;
  server_.AddRoute(stall);
  server_.AddRoute(Route("/file"));
  ASSERT_TRUE(server_.Start());
  Options slow;
  slow.low_speed_bytes = 1000;
  slow.low_speed_seconds = 1;
  Outcome stalled = Attempt(server_.Url("/stall"), Path("s.bin"), slow);
  EXPECT_FALSE(stalled.ok());
  EXPECT_FALSE(stalled.stopped);
  EXPECT_EQ(stalled.curl_code, 28);  // operation timed out

  FileDownload download(server_.Url("/file"), Path("f.bin"));
  ASSERT_TRUE(download.Open(false));
  Outcome refused = download.Attempt(Options(), [](int64_t, int64_t) { return false; });
  EXPECT_EQ(refused.curl_code, kAbortedWriteCode);
  EXPECT_FALSE(refused.stopped);
}

TEST(HttpHeaders, ContentRangeStart) {
  const std::pair<const char*, int64_t> rows[] = {
      {"Content-Range: bytes 1000-1999/2000\r\n", 1000},
      {"content-range:bytes 0-0/1", 0},
      {"CONTENT-RANGE: BYTES 4294967396-4294967399/*\r\n", 4294967396},
      {"Content-Range: bytes */2000\r\n", -1},
      {"Content-Range: bytes -5-9/10", -1},
      {"Content-Range: bytes 99999999999999999999-1/2", -1},
      {"Content-Range: items 1-2/3", -1},
      {"Content-Range: bytes 12", -1},
      {"Content-Length: 100", -1},
      {"", -1},
  };
  for (const auto& [line, start] : rows) EXPECT_EQ(ContentRangeStart(line), start) << line;
  const std::pair<const char*, int64_t> lengths[] = {
      {"Content-Range: bytes 1000-1999/2000\r\n", 2000},
      {"CONTENT-RANGE: BYTES 4294967396-4294967399/4294967400\r\n", 4294967400},
      {"Content-Range: bytes 0-9/*\r\n", -1},
      {"Content-Range: bytes 0-9/1x\r\n", -1},
      {"Content-Range: bytes */2000\r\n", -1},
      {"Content-Length: 100", -1},
  };
  for (const auto& [line, length] : lengths) EXPECT_EQ(ContentRangeLength(line), length) << line;
}

TEST(HttpHeaders, ValuesAndTheValidatorFile) {
  EXPECT_EQ(HeaderValue("ETag: \"5f3a-1b\"\r\n", "etag"), "\"5f3a-1b\"");
  EXPECT_EQ(HeaderValue("last-modified:\tMon, 01 Jan 2024 00:00:00 GMT \r\n", "Last-Modified"),
            "Mon, 01 Jan 2024 00:00:00 GMT");
  EXPECT_EQ(HeaderValue("ETags: x\r\n", "ETag"), std::nullopt);
  EXPECT_EQ(HeaderValue("ETag\r\n", "ETag"), std::nullopt);
  EXPECT_EQ(HeaderValue("ETag:\r\n", "ETag"), "");

  const Validator both{"\"5f3a-1b\"", "Mon, 01 Jan 2024 00:00:00 GMT", 123456};
  const Validator etag_only{"\"x\"", "", 1};
  for (const Validator& v : {both, etag_only}) {
    EXPECT_EQ(DecodeValidator(EncodeValidator(v)), v);
    EXPECT_TRUE(v.usable());
  }
  EXPECT_FALSE((Validator{"", "", 5}).usable());
  EXPECT_FALSE((Validator{"\"x\"", "", -1}).usable());
  const std::string text = EncodeValidator(both);
  for (size_t cut = 0; cut < text.size(); ++cut) EXPECT_EQ(DecodeValidator(text.substr(0, cut)), std::nullopt) << cut;
  for (const char* bad : {"zv-download-validator 2\nlength 5\n", "zv-download-validator 1\nlength 5x\n",
                          "zv-download-validator 1\nlength 5\nmore\n", "zv-download-validator 1\netag x\n"}) {
    EXPECT_EQ(DecodeValidator(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace platform::http
