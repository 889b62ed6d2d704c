// The check thread against real HTTP servers: merged sections fetched,
// verified and stored; wrong digests, missing files, documents of any status,
// hostile documents and stalled servers; the first pass after a recent start
// of the system.
#include "novaq/update_check_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "net_layer/talvo/core/debug_log.h"
#include "novaq/events.h"
#include "novaq/local_database.h"
#include "novaq/novaq_log.h"
#include "novaq/setup_download.h"
#include "novaq/test_env.h"
#include "novaq/update_util.h"
#include "platform/clock/clock.h"
#include "support/dated_logs.h"
#include "support/http_fault_server.h"
#include "support/nginx_server.h"

using namespace novaq;
using novaq_test::EventLog;
using test_support::WaitUntil;
using novaq_test::FileExists;
using novaq_test::Md5Hex;
using novaq_test::ReadFile;
using novaq_test::RunCommand;
using novaq_test::ShellQuote;
using novaq_test::UpdateFolder;

namespace {

EventLog g_events;
void OnCheckEvent(int32_t id, int32_t a, int32_t b, const char* text) { g_events.Add(id, a, b, text); }

std::string Body(char c, size_t n) {
  std::string s(n, c);
  for (size_t i = 0; i < n; i += 97) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string Entry(const std::string& src, const std::string& dest, const std::string& body, const std::string& extra = "") {
  return "src=" + src + "\ndest=" + dest + "\nsize=" + std::to_string(body.size()) + "\nmd5=" + Md5Hex(body) + "\n" +
         extra;
}

std::string Sqlite(const std::string& sql) {
  return RunCommand("sqlite3 -cmd '.timeout 10000' " + ShellQuote(UpdateFolder() + "update.db") + " " +
                    ShellQuote(sql));
}

// Every file below the update folder other than update.db.
std::vector<std::string> UpdateFiles() {
  std::vector<std::string> files;
  const std::string out = RunCommand("cd " + ShellQuote(UpdateFolder()) + " && find . -type f ! -name 'update.db*' | sort");
  size_t start = 0;
  while (start < out.size()) {
    const size_t nl = out.find('\n', start);
    files.push_back(out.substr(start, nl - start));
    start = nl == std::string::npos ? out.size() : nl + 1;
  }
  return files;
}

// The library log's daily files, marked where this test's lines begin.
zv_test::DatedLogs& LibraryLog() {
  static zv_test::DatedLogs log = [] {
    const std::shared_ptr<talvo::CDebugLog> library = talvo::GetLibraryLog();
    const std::filesystem::path path = library != nullptr ? library->GetFilePath() : std::string();
    return zv_test::DatedLogs(path.parent_path().string(), "update");
  }();
  return log;
}

bool LogHas(const std::string& text) { return LibraryLog().Since().find(text) != std::string::npos; }

constexpr uint32_t kDayMs = 24 * 3600 * 1000;

class CheckThread : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureLibraryLog();
    LibraryLog().Mark();
    RunCommand("rm -rf " + ShellQuote(UpdateFolder()) + "*");
    g_events.Clear();
    SetCheckCallback(&OnCheckEvent);
    // The checks' clock counts from a start a day ago, whenever this machine
    // started, so a first pass runs at once.
    boot_tick_ = platform::TickCount() - kDayMs;
    hooks_->tick = [this] {
      ++clock_reads_;
      return platform::TickCount() - boot_tick_.load();
    };
  }

  void StartServer() { ASSERT_TRUE(server_.Start()); }
  std::string DocPath() const { return "/check?localverion=1.0.0"; }
  void ServeDocument(const std::string& doc, size_t stall_after = std::string::npos) {
    auto r = zv_test::HttpRoute::Body(DocPath(), doc);
    r.stall_after = stall_after;
    server_.AddRoute(r);
  }
  void ServeFile(const std::string& path, const std::string& body, size_t stall_after = std::string::npos) {
    auto r = zv_test::HttpRoute::Body(path, body);
    r.stall_after = stall_after;
    server_.AddRoute(r);
  }
  void StartChecking(int interval = 3600) {
    thread_ = std::make_unique<CUpdateCheckThread>(server_.Url("/check"), server_.Url("/files/"), "1.0.0", interval);
  }

  std::atomic<uint32_t> boot_tick_{0};  // the system's start, in the machine's ticks
  std::atomic<int> clock_reads_{0};
  CheckHooksForTesting hooks_;
  zv_test::HttpFaultServer server_;
  std::unique_ptr<CUpdateCheckThread> thread_;
};

// Before the first pass the last one counts as tick 0: a system started less
// than an interval ago has the first pass wait until an interval after its
// start.
TEST_F(CheckThread, FirstPassWaitsUntilAnIntervalAfterTheSystemStarted) {
  StartServer();
  ServeDocument("[1.1]\n");
  boot_tick_ = platform::TickCount() - 5000;
  StartChecking(3600);
  // The loop has read the clock, decided and read it again.
  ASSERT_TRUE(WaitUntil([&] { return clock_reads_ >= 2; }));
  EXPECT_TRUE(server_.Requests(DocPath()).empty());
  boot_tick_ = platform::TickCount() - 3600 * 1000 - 1000;
  ASSERT_TRUE(WaitUntil([&] { return !server_.Requests(DocPath()).empty(); }));
  ASSERT_TRUE(WaitUntil([] { return LogHas("version document read"); }));
  thread_.reset();
  EXPECT_EQ(server_.Requests(DocPath()).size(), 1u);
}

TEST_F(CheckThread, NewerSectionsAreMergedFetchedVerifiedAndStored) {
  const std::string a_old = Body('1', 3000), b = Body('2', 70000), a_new = Body('3', 5000), c = Body('4', 10);
  ServeFile("/files/a.dll", a_old);
  ServeFile("/files/b.dll", b);
  ServeFile("/files/new/a.dll", a_new);
  ServeFile("/files/c.dll", c);
  StartServer();
  ServeDocument("[1.0.1]\n" + Entry("a.dll", "bin\\a.dll", a_old) + Entry("b.dll", "b.dll", b) +
                "[1.0.2] -- newest\n" + Entry(server_.Url("/files/new/a.dll"), "bin\\a.dll", a_new, "action=regist\n") +
                "[0.9]\n" + Entry("c.dll", "c.dll", c));
  StartChecking(1);
  ASSERT_TRUE(g_events.WaitFor(6));

  const int32_t total = static_cast<int32_t>(b.size() + a_new.size());
  const auto first_ids = g_events.Ids();
  ASSERT_GE(first_ids.size(), 6u);
  EXPECT_EQ(std::vector<int32_t>(first_ids.begin(), first_ids.begin() + 6), (std::vector<int32_t>{2, 3, 5, 3, 5, 6}));
  auto events = g_events.All();
  while (events.back().id != 6) events.pop_back();  // the next pass may have begun
  EXPECT_EQ(events.front().a, total);
  EXPECT_EQ(events.front().text, "1.0.2");
  EXPECT_EQ(events.back().a, total);
  EXPECT_EQ(events.back().b, total);
  EXPECT_EQ(events.back().text, "1.0.2");
  // The last progress of a file reports it whole.
  int32_t last_b = -1;
  for (const auto& e : events) {
    if (e.id == 4 && e.text == server_.Url("/files/b.dll")) last_b = e.b;
  }
  EXPECT_EQ(last_b, static_cast<int32_t>(b.size()));

  // Verified copies in their version folders; nothing else left behind.
  EXPECT_EQ(UpdateFiles(), (std::vector<std::string>{"./1.0.1/" + Md5Hex(b) + "b.dll",
                                                     "./1.0.2/" + Md5Hex(a_new) + "a.dll"}));
  EXPECT_EQ(ReadFile(UpdateFolder() + "1.0.2/" + Md5Hex(a_new) + "a.dll"), a_new);
  EXPECT_TRUE(server_.Requests("/files/a.dll").empty());
  EXPECT_TRUE(server_.Requests("/files/c.dll").empty());

  EXPECT_EQ(Sqlite("select _ID, fld_ver, fld_filennum from tbl_update_version"), "1|1.0.2|2\n");
  EXPECT_EQ(Sqlite("select _ID, fld_ver, fld_updatever, fld_src, fld_dest, fld_size, fld_need_regist from "
                   "tbl_update_files order by _ID"),
            "1|1.0.1|1.0.2|" + server_.Url("/files/b.dll") + "|b.dll|70000|0\n" + "2|1.0.2|1.0.2|" +
                server_.Url("/files/new/a.dll") + "|bin\\a.dll|5000|1\n");

  // The next pass finds everything in place: no download, the set stored again.
  ASSERT_TRUE(g_events.WaitFor(6, 2));
  thread_.reset();
  const auto ids = g_events.Ids();
  EXPECT_EQ(std::vector<int32_t>(ids.begin() + 6, ids.begin() + 8), (std::vector<int32_t>{2, 6}));
  EXPECT_EQ(server_.Requests("/files/b.dll").size(), 1u);
  EXPECT_EQ(server_.Requests("/files/new/a.dll").size(), 1u);
}

TEST_F(CheckThread, WrongDigestIsDeletedAndNothingStored) {
  const std::string good = Body('5', 4000), expected = Body('6', 4000);
  ServeFile("/files/good.dll", good);
  ServeFile("/files/bad.dll", Body('7', 4000));
  StartServer();
  ServeDocument("[1.1]\n" + Entry("good.dll", "good.dll", good) + Entry("bad.dll", "bad.dll", expected));
  StartChecking();
  ASSERT_TRUE(g_events.WaitFor(5, 2));
  thread_.reset();
  EXPECT_EQ(g_events.Ids(), (std::vector<int32_t>{2, 3, 5, 3, 5}));
  EXPECT_EQ(UpdateFiles(), (std::vector<std::string>{"./1.1/" + Md5Hex(good) + "good.dll"}));
  EXPECT_EQ(Sqlite("select count(*) from sqlite_master"), "0\n");
}

// A file the server does not have, and one that goes on past the size the
// document gives (its digest would match), fail the pass with event 99.
TEST_F(CheckThread, MissingOrOverlongFileFailsThePass) {
  const std::string body = Body('8', 100);
  const std::string overlong = Body('c', 400000);
  ServeFile("/files/long.dll", overlong);
  StartServer();
  for (const std::string name : {"missing.dll", "long.dll"}) {
    SCOPED_TRACE(name);
    g_events.Clear();
    const std::string& data = name == "long.dll" ? overlong : body;
    const std::string check = "/check-" + name;
    ServeFile(check + "?localverion=1.0.0",
              "[1.2]\nsrc=" + name + "\ndest=m.dll\nsize=100\nmd5=" + Md5Hex(data) + "\n");
    thread_ = std::make_unique<CUpdateCheckThread>(server_.Url(check), server_.Url("/files/"), "1.0.0", 3600);
    ASSERT_TRUE(g_events.WaitFor(99));
    thread_.reset();
    EXPECT_EQ(g_events.Ids(), (std::vector<int32_t>{2, 3, 99}));
    EXPECT_EQ(g_events.All().back().text, server_.Url("/files/" + name));
    for (const auto& e : g_events.All()) EXPECT_LE(e.b, e.a) << e.id;
    EXPECT_TRUE(UpdateFiles().empty());
    EXPECT_EQ(GetLocalDatabase()->GetNewReadyVersion(), nullptr);
  }
}

// A document and files sent without a length, in chunks or ended by the
// connection's close (as a script serving the document usually answers), are
// fetched as they come: the document's size bound is no length. A document
// ended by the close short of the length the server's HEAD states is no
// document: the pass fails before a record of it is taken.
TEST_F(CheckThread, RepliesWithoutALengthAreFetched) {
  StartServer();
  struct Row {
    const char* name;
    bool chunked;
    bool cut;  // the document ends after its first of three records
  };
  for (const Row& row : {Row{"chunks", true, false}, Row{"close", false, false}, Row{"cut", false, true}}) {
    const std::string name = row.name;
    SCOPED_TRACE(name);
    g_events.Clear();
    LibraryLog().Mark();
    const std::string body = Body('d', 70000);
    const std::string version = row.cut ? "6.2" : row.chunked ? "6.0" : "6.1";
    auto file = zv_test::HttpRoute::Body("/files/" + name + ".dll", body);
    const std::string first = "[" + version + "]\n" + Entry(name + ".dll", name + ".dll", body);
    auto doc = zv_test::HttpRoute::Body("/check-" + name + "?localverion=1.0.0",
                                        first + Entry(name + "2.dll", name + "2.dll", body) +
                                            Entry(name + "3.dll", name + "3.dll", body));
    if (row.cut) {
      doc.cut_after = first.size();
      doc.head_length = (long long)doc.body.size();
    } else {
      doc.body = first;
    }
    for (zv_test::HttpRoute* route : {&file, &doc}) {
      route->chunked = row.chunked;
      route->send_length = false;
      server_.AddRoute(*route);
    }
    thread_ = std::make_unique<CUpdateCheckThread>(server_.Url("/check-" + name), server_.Url("/files/"), "1.0.0",
                                                   3600);
    if (row.cut) {
      ASSERT_TRUE(WaitUntil([] { return LogHas("CUpdateCheckThread version document not fetched"); }));
      thread_.reset();
      EXPECT_TRUE(g_events.All().empty());
      EXPECT_STRNE(GetLocalDatabase()->GetNewReadyVersion(), version.c_str());
      continue;
    }
    ASSERT_TRUE(g_events.WaitFor(6));
    thread_.reset();
    EXPECT_EQ(ReadFile(UpdateFolder() + version + "/" + Md5Hex(body) + name + ".dll"), body);
    EXPECT_STREQ(GetLocalDatabase()->GetNewReadyVersion(), version.c_str());
  }
}

// The document is the body of any reply the transfer completes, whatever its
// status: "nothing new" as a 204, or an error page, holds no section and
// makes a successful pass with nothing pending. Only a transfer that fails
// leaves the document not fetched. Either way no event is sent.
TEST_F(CheckThread, AnyCompletedReplyIsTheDocument) {
  server_.AddRoute(zv_test::HttpRoute::NoContent("/check-204?localverion=1.0.0"));
  StartServer();
  struct Row {
    const char* name;
    std::string check_url;
    const char* logged;
  };
  const Row rows[] = {
      {"204", server_.Url("/check-204"), "version document read: version= files=0"},
      {"404", server_.Url("/check-404"), "version document read: version= files=0"},
      {"refused", "http://127.0.0.1:1/check", "version document not fetched"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_events.Clear();
    LibraryLog().Mark();
    thread_ = std::make_unique<CUpdateCheckThread>(row.check_url, server_.Url("/files/"), "1.0.0", 3600);
    ASSERT_TRUE(WaitUntil([&] { return LogHas(row.logged); }));
    thread_.reset();
    EXPECT_TRUE(g_events.All().empty());
  }
}

// A document that names a path outside the installation is refused whole:
// not one of its files is fetched and nothing is written.
TEST_F(CheckThread, HostileDocumentIsRefused) {
  const std::string body = Body('9', 500);
  ServeFile("/files/ok.dll", body);
  ServeFile("/files/evil.dll", body);
  StartServer();
  ServeDocument("[2.0]\n" + Entry("ok.dll", "ok.dll", body) + Entry("evil.dll", "../../../escape.dll", body));
  StartChecking();
  ASSERT_TRUE(WaitUntil([] { return LogHas("version document refused"); }));
  thread_.reset();
  EXPECT_TRUE(g_events.All().empty());
  EXPECT_TRUE(server_.Requests("/files/ok.dll").empty());
  EXPECT_TRUE(server_.Requests("/files/evil.dll").empty());
  EXPECT_TRUE(UpdateFiles().empty());
}

TEST_F(CheckThread, EndlessDocumentIsCutOff) {
  StartServer();
  ServeDocument("[3.0]\n" + std::string(3 * 1024 * 1024, 'x'));
  StartChecking();
  ASSERT_TRUE(WaitUntil([] { return LogHas("version document not fetched (4)"); }));
  thread_.reset();
  EXPECT_TRUE(g_events.All().empty());
  EXPECT_TRUE(UpdateFiles().empty());
}

TEST_F(CheckThread, StopsWhileTheDocumentStalls) {
  StartServer();
  ServeDocument("[4.0]\n" + std::string(100, ' '), 10);
  StartChecking();
  ASSERT_TRUE(WaitUntil([&] { return !server_.Requests(DocPath()).empty(); }));
  thread_.reset();  // returns although the server never finishes
  EXPECT_TRUE(g_events.All().empty());
}

TEST_F(CheckThread, StopsWhileAFileStalls) {
  const std::string body = Body('a', 200000);
  ServeFile("/files/slow.dll", body, 50000);
  StartServer();
  ServeDocument("[4.1]\n" + Entry("slow.dll", "slow.dll", body));
  StartChecking();
  ASSERT_TRUE(g_events.WaitFor(3));
  ASSERT_TRUE(WaitUntil([] { return g_events.Count(4) > 0; }));
  // Stopping every installer download leaves the check's download alone.
  EXPECT_FALSE(StopSetupDownload(0));
  thread_.reset();
  EXPECT_EQ(g_events.Count(99), 0u);  // a stop is not a failure
  EXPECT_EQ(g_events.Count(5), 0u);
  EXPECT_TRUE(UpdateFiles().empty());  // the partial file is gone
}

TEST_F(CheckThread, FetchesFromNginx) {
  const std::string root = novaq_test::MakeWebRoot();
  const std::string body = Body('b', 300000);
  ASSERT_TRUE(novaq_test::WriteFile(root + "/f.bin", body));
  ASSERT_TRUE(novaq_test::WriteFile(root + "/check", "[5.0]\n" + Entry("f.bin", "data/f.bin", body)));
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root)) << nginx.error();
  thread_ = std::make_unique<CUpdateCheckThread>(nginx.Url("/check"), nginx.Url("/"), "4.9.9", 3600);
  ASSERT_TRUE(g_events.WaitFor(6));
  thread_.reset();
  EXPECT_EQ(ReadFile(UpdateFolder() + "5.0/" + Md5Hex(body) + "f.bin"), body);
  EXPECT_STREQ(GetLocalDatabase()->GetNewReadyVersion(), "5.0");
  nginx.Stop();
  zv_test::RemoveTree(root);
}

}  // namespace
