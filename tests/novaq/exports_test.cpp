// libnovaq.so loaded with dlopen and driven through its exported names only.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <set>

#include "novaq/events.h"
#include "novaq/novaq.h"
#include "novaq/test_env.h"
#include "support/dated_logs.h"
#include "support/http_fault_server.h"
#include "support/library_exports.h"
#include "support/secret_forms.h"

using novaq_test::EventLog;
using novaq_test::Md5Hex;

namespace {

const char* const kExports[] = {"UpdateStartChecking",     "UpdateStopChecking", "UpdateGetNewReadyVersion",
                                "UpdateGetFileList",       "UpdateDownloadSetupFile", "UpdateStopDownload",
                                "GetNewVersionAndDownloadUrl"};

struct Novaq {
  void* handle = nullptr;
  decltype(&UpdateStartChecking) start = nullptr;
  decltype(&UpdateStopChecking) stop = nullptr;
  decltype(&UpdateGetNewReadyVersion) ready = nullptr;
  decltype(&UpdateGetFileList) files = nullptr;
  decltype(&UpdateDownloadSetupFile) download = nullptr;
  decltype(&UpdateStopDownload) stop_download = nullptr;
  decltype(&GetNewVersionAndDownloadUrl) offer = nullptr;
};

// Loaded once per process and never unloaded, as its hosts do.
const Novaq& Lib() {
  static const Novaq lib = [] {
    Novaq n;
    n.handle = dlopen(NOVAQ_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (n.handle == nullptr) return n;
    n.start = reinterpret_cast<decltype(n.start)>(dlsym(n.handle, "UpdateStartChecking"));
    n.stop = reinterpret_cast<decltype(n.stop)>(dlsym(n.handle, "UpdateStopChecking"));
    n.ready = reinterpret_cast<decltype(n.ready)>(dlsym(n.handle, "UpdateGetNewReadyVersion"));
    n.files = reinterpret_cast<decltype(n.files)>(dlsym(n.handle, "UpdateGetFileList"));
    n.download = reinterpret_cast<decltype(n.download)>(dlsym(n.handle, "UpdateDownloadSetupFile"));
    n.stop_download = reinterpret_cast<decltype(n.stop_download)>(dlsym(n.handle, "UpdateStopDownload"));
    n.offer = reinterpret_cast<decltype(n.offer)>(dlsym(n.handle, "GetNewVersionAndDownloadUrl"));
    return n;
  }();
  return lib;
}

// The library's own daily log files.
zv_test::DatedLogs LibraryLog() {
  return zv_test::DatedLogs(novaq_test::TestHome() + "/Documents/ZarvikFiles/debuglogs", "update");
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Adds a route to server and returns it.
zv_test::HttpRoute Serve(zv_test::HttpFaultServer& server, const std::string& path, const std::string& body,
                         size_t stall_after = std::string::npos, int cut_requests = -1) {
  auto r = zv_test::HttpRoute::Body(path, body);
  r.stall_after = stall_after;
  r.cut_requests = cut_requests;
  server.AddRoute(r);
  return r;
}

// The interval of the checks started here. The first pass runs at once only
// when the system started more than an interval ago, which a second is.
constexpr int32_t kInterval = 1;

EventLog g_first;
EventLog g_second;
void OnFirst(int32_t id, int32_t a, int32_t b, const char* text) { g_first.Add(id, a, b, text); }
void OnSecond(int32_t id, int32_t a, int32_t b, const char* text) { g_second.Add(id, a, b, text); }
TEST(Exports, ExactlyTheSevenCFunctions) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr) << dlerror();
  for (const char* name : kExports) EXPECT_NE(dlsym(n.handle, name), nullptr) << name;
  // Every other defined dynamic symbol is a C++ one from the runtime headers,
  // never a name of the library's own helpers.
  std::set<std::string> own(std::begin(kExports), std::end(kExports));
  size_t found = 0;
  for (const std::string& name : zv_test::DefinedSymbols(NOVAQ_LIBRARY)) {
    if (own.count(name) != 0) {
      ++found;
      continue;
    }
    EXPECT_EQ(name.rfind("_Z", 0), 0u) << name;
    EXPECT_EQ(name.find("novaq"), std::string::npos) << name;
    EXPECT_EQ(name.find("talvo"), std::string::npos) << name;
  }
  EXPECT_EQ(found, 7u);
}

TEST(Exports, NothingReadyBeforeAnyCheck) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  unlink((novaq_test::UpdateFolder() + "update.db").c_str());
  EXPECT_EQ(n.ready(), nullptr);
  int32_t count = 5;
  EXPECT_EQ(n.files(&count), nullptr);
  EXPECT_EQ(count, 0);
  n.stop();  // no check running: only its log line
  EXPECT_FALSE(n.stop_download(0));
  EXPECT_EQ(n.download(nullptr, nullptr, 0, &OnFirst), 0);
  EXPECT_EQ(n.download("", "", 100, &OnFirst), 0);
  EXPECT_EQ(n.offer(nullptr), nullptr);
  EXPECT_EQ(n.offer(""), nullptr);
}

TEST(Exports, CheckStoresAReadyVersionAndASecondStartReplacesTheFirst) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  const std::string body(777, 'q');
  zv_test::HttpFaultServer server;
  const zv_test::HttpRoute stalled = Serve(server, "/stall?localverion=1.0.0", std::string(64, ' '), 1);
  Serve(server, "/files/app.so", body);
  ASSERT_TRUE(server.Start());
  Serve(server, "/check?localverion=1.0.0",
        "[1.1.0]\nsrc=app.so\ndest=lib/app.so\nsize=777\nmd5=" + Md5Hex(body) + "\n");

  void* first = n.start("1.0.0", server.Url("/stall").c_str(), server.Url("/files/").c_str(), &OnFirst, kInterval);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(test_support::WaitUntil([&] { return !server.Requests(stalled.path).empty(); }));
  void* second = n.start("1.0.0", server.Url("/check").c_str(), server.Url("/files/").c_str(), &OnSecond, kInterval);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(g_second.WaitFor(6));
  n.stop();
  EXPECT_TRUE(g_first.All().empty());

  ASSERT_NE(n.ready(), nullptr);
  EXPECT_STREQ(n.ready(), "1.1.0");
  int32_t count = 0;
  UpdateFileRecord* list = n.files(&count);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(list[0].ver, "1.1.0");
  EXPECT_STREQ(list[0].updatever, "1.1.0");
  EXPECT_STREQ(list[0].dest, "lib/app.so");
  EXPECT_EQ(list[0].size, 777);
  EXPECT_EQ(novaq_test::ReadFile(list[0].local_path), body);
  delete[] list;  // the hosts keep it; the test gives it back to the sanitizer
}

TEST(Exports, InstallerDownloadAndStop) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  zv_test::HttpFaultServer server;
  const zv_test::HttpRoute r = Serve(server, "/setup", std::string(90000, 's'), 30000, 1);
  ASSERT_TRUE(server.Start());
  const std::string save = novaq_test::MakeTempDir() + "/tovira_setup";
  const int32_t id = n.download(server.Url("/setup").c_str(), save.c_str(), 90000, &OnFirst);
  ASSERT_GE(id, 3);
  ASSERT_TRUE(test_support::WaitUntil([] { return g_first.Count(4) > 0; }));
  EXPECT_TRUE(n.stop_download(0));
  EXPECT_EQ(g_first.Count(99), 1u);
  // The second call resumes and completes.
  const int32_t again = n.download(server.Url("/setup").c_str(), save.c_str(), 90000, &OnFirst);
  EXPECT_GT(again, id);
  ASSERT_TRUE(g_first.WaitFor(6));
  EXPECT_EQ(novaq_test::ReadFile(save), r.body);
  n.stop_download(0);  // as a host ends: no download thread outlives it
}

// URLs that carry secrets, given to every export that logs a URL, and a
// reply that carries one: neither the library log nor the console shows
// them.
EventLog g_secrets;
void OnSecrets(int32_t id, int32_t a, int32_t b, const char* text) { g_secrets.Add(id, a, b, text); }
TEST(Exports, SecretsReachNeitherLogNorConsole) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  zv_test::HttpFaultServer server;
  ASSERT_TRUE(server.Start());
  const std::string offer_url = zv_test::UrlWithSecrets(server.Url("/offer"));
  Serve(server, offer_url.substr(offer_url.find("/offer")),
        "2.4.0|100||" + zv_test::UrlWithSecrets("http://127.0.0.1:9/setup.exe") + "\n");
  zv_test::DatedLogs library_log = LibraryLog();
  library_log.Mark();
  testing::internal::CaptureStdout();
  n.offer(offer_url.c_str());
  ASSERT_NE(n.start("1.0.0", zv_test::UrlWithSecrets(server.Url("/check")).c_str(),
                    zv_test::UrlWithSecrets(server.Url("/files/")).c_str(), &OnSecrets, kInterval),
            nullptr);
  const std::string save = novaq_test::MakeTempDir() + "/setup";
  EXPECT_GE(n.download(zv_test::UrlWithSecrets(server.Url("/setup")).c_str(), save.c_str(), 100, &OnSecrets), 3);
  EXPECT_TRUE(g_secrets.WaitFor(99));
  // The server has no document: its 404 page makes a pass with nothing pending.
  EXPECT_TRUE(test_support::WaitUntil(
      [&] { return library_log.Since().find("version document read") != std::string::npos; }));
  n.stop();
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string log = library_log.Since();
  for (const std::string& text : {log, console}) {
    EXPECT_EQ(text.find(zv_test::kSecretMarker), std::string::npos) << text;
    EXPECT_NE(text.find("?uid=5&sessionkey=****(10)&access_token=****(10)"), std::string::npos) << text;
  }
  n.stop_download(0);
}

// A host may stop the check from inside its callback: on event 6 the call
// comes on the check thread, on event 4 on the thread of the file download
// that the check thread waits for. Neither may wait for itself.
EventLog g_stopping;
int32_t g_stop_at = 0;
void OnStopInside(int32_t id, int32_t a, int32_t b, const char* text) {
  if (id == g_stop_at && g_stopping.Count(id) == 0) Lib().stop();
  g_stopping.Add(id, a, b, text);
}

struct StopCase {
  const char* name;
  int32_t stop_at;
  size_t stall_after;  // of the update file
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopInsideCallback : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopInsideCallback, ThreadEndsByItself) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  g_stopping.Clear();
  g_stop_at = GetParam().stop_at;
  const std::string local = std::string("2.0.") + std::to_string(GetParam().stop_at);
  // A version of its own per case: a file that an earlier check verified
  // is kept and never fetched again, so a shared version would send no
  // progress at all.
  const std::string next = std::string("3.0.") + std::to_string(GetParam().stop_at);
  const std::string body(200000, 'w');
  zv_test::HttpFaultServer server;
  Serve(server, "/files/w.so", body, GetParam().stall_after);
  const zv_test::HttpRoute doc = Serve(server, "/check?localverion=" + local,
                                       "[" + next + "]\nsrc=w.so\ndest=w.so\nsize=200000\nmd5=" + Md5Hex(body) + "\n");
  ASSERT_TRUE(server.Start());
  const auto ended = [] { return Occurrences(LibraryLog().Since(), "updatethread:  "); };
  const size_t ended_before = ended();
  ASSERT_NE(
      n.start(local.c_str(), server.Url("/check").c_str(), server.Url("/files/").c_str(), &OnStopInside, kInterval),
      nullptr);
  ASSERT_TRUE(g_stopping.WaitFor(GetParam().stop_at));
  // The thread ends once the callback has returned, even while its download
  // stalls.
  EXPECT_TRUE(test_support::WaitUntil([&] { return ended() == ended_before + 1; }));
  n.stop();  // joins and frees what is left
  EXPECT_EQ(server.Requests(doc.path).size(), 1u);
  EXPECT_EQ(g_stopping.Count(99), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopInsideCallback,
                         ::testing::Values(StopCase{"AtReady", 6, std::string::npos},
                                           StopCase{"AtProgress", 4, 60000}),
                         [](const ::testing::TestParamInfo<StopCase>& i) { return std::string(i.param.name); });

// A stop asked from the thread of the check's file download hands the check
// thread over without waiting for it (that thread waits for the download).
// A new check started from outside right away runs to its ready version
// while the stopped one ends by itself; each is logged gone once.
TEST(Exports, NewCheckRightAfterAStopOnTheDownloadThread) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  g_stopping.Clear();
  g_second.Clear();
  g_stop_at = UPDATE_EVENT_PROGRESS;
  const std::string stalled(200000, 's'), fresh(3000, 'f');
  zv_test::HttpFaultServer first, second;
  Serve(first, "/files/s.so", stalled, 60000);
  Serve(first, "/check?localverion=2.1.0", "[3.1.0]\nsrc=s.so\ndest=s.so\nsize=200000\nmd5=" + Md5Hex(stalled) + "\n");
  Serve(second, "/files/f.so", fresh);
  Serve(second, "/check?localverion=2.1.1", "[3.1.1]\nsrc=f.so\ndest=f.so\nsize=3000\nmd5=" + Md5Hex(fresh) + "\n");
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());
  zv_test::DatedLogs library_log = LibraryLog();
  library_log.Mark();
  const auto since = [&](const std::string& what) { return Occurrences(library_log.Since(), what); };

  ASSERT_NE(n.start("2.1.0", first.Url("/check").c_str(), first.Url("/files/").c_str(), &OnStopInside, kInterval),
            nullptr);
  ASSERT_TRUE(g_stopping.WaitFor(UPDATE_EVENT_PROGRESS));
  ASSERT_NE(n.start("2.1.1", second.Url("/check").c_str(), second.Url("/files/").c_str(), &OnSecond, kInterval),
            nullptr);
  ASSERT_TRUE(g_second.WaitFor(UPDATE_EVENT_READY));
  const std::string gone_first = "CUpdateCheckThread destory update_check_url=" + first.Url("/check") + "  ";
  const std::string gone_second = "CUpdateCheckThread destory update_check_url=" + second.Url("/check") + "  ";
  // The stopped one ends by itself, after its stalled download was aborted.
  EXPECT_TRUE(test_support::WaitUntil([&] { return since(gone_first) == 1; }));
  EXPECT_EQ(since("updatethread:  "), 1u);
  EXPECT_EQ(since(gone_second), 0u);
  n.stop();
  EXPECT_EQ(since("updatethread:  "), 2u);
  EXPECT_EQ(since(gone_first), 1u);
  EXPECT_EQ(since(gone_second), 1u);
  EXPECT_EQ(g_stopping.Count(UPDATE_EVENT_FAILED), 0u);
  EXPECT_EQ(g_stopping.Count(UPDATE_EVENT_READY), 0u);
}

// How the reply's body ends: by its length, its last chunk, or the close.
enum class Framing { kLength, kChunks, kClose };

struct OfferCase {
  const char* name;
  std::string reply;
  bool offered;  // the reply is offered as it stands
  Framing framing = Framing::kLength;
};
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class InstallerOffer : public ::testing::TestWithParam<OfferCase> {};

TEST_P(InstallerOffer, OnlyAWellFormedLineIsOffered) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  zv_test::HttpFaultServer server;
  auto route = zv_test::HttpRoute::Body("/offer", GetParam().reply);
  route.chunked = GetParam().framing == Framing::kChunks;
  route.send_length = GetParam().framing == Framing::kLength;
  server.AddRoute(route);
  ASSERT_TRUE(server.Start());
  const char* got = n.offer(server.Url("/offer").c_str());
  if (!GetParam().offered) {
    EXPECT_EQ(got, nullptr) << got;
  } else {
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), GetParam().reply);
  }
}

const std::string kMd5(32, 'c');

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerOffer,
    ::testing::Values(
        OfferCase{"Plain", "2.4.0|1048576||http://h/setup.exe", true},
        // The reply's size bound is no length: a reply without one is whole.
        OfferCase{"PlainInChunks", "2.4.0|1048576||http://h/setup.exe", true, Framing::kChunks},
        OfferCase{"PlainUntilClose", "2.4.0|1048576||http://h/setup.exe", true, Framing::kClose},
        OfferCase{"Empty", "", false},
        OfferCase{"ThreeFields", "2.4.0|100|http://h/s.exe", false},
        OfferCase{"FiveFields", "2.4.0|100||http://h/s.exe|x", false},
        OfferCase{"SizeNotDigits", "2.4.0|1e6||http://h/s.exe", false},
        OfferCase{"SizeZero", "2.4.0|0||http://h/s.exe", false},
        OfferCase{"SizeLeadingZero", "2.4.0|0100||http://h/s.exe", false},
        OfferCase{"SizeLargest", "2.4.0|2147483647||http://h/s.exe", true},
        OfferCase{"SizeTooLarge", "2.4.0|2147483648||http://h/s.exe", false},
        OfferCase{"LongestFields", std::string(49, '9') + "|1|" + std::string(32, 'F') + "|http://h/" +
                                       std::string(490, 'u'),
                  true},
        OfferCase{"LongestLine", std::string(49, '9') + "|2147483647|" + std::string(64, 'F') + "|http://h/" +
                                     std::string(490, 'u'),
                  true},
        OfferCase{"VersionTooLong", std::string(50, '9') + "|1||http://h/s.exe", false},
        OfferCase{"UrlTooLong", "2.4.0|1||http://h/" + std::string(491, 'u'), false},
        OfferCase{"EmptySize", "2.4.0|||http://h/s.exe", false},
        OfferCase{"VersionNotDotted", "2.4.x|100||http://h/s.exe", false},
        OfferCase{"BadDigest", "2.4.0|100|xyz|http://h/s.exe", false},
        OfferCase{"FtpUrl", "2.4.0|100||ftp://h/s.exe", false},
        OfferCase{"UrlWithBlank", "2.4.0|100||http://h/a b.exe", false},
        OfferCase{"HugeReply", "2.4.0|100||http://h/s.exe\n" + std::string(200000, 'z'), false}),
    [](const ::testing::TestParamInfo<OfferCase>& i) { return std::string(i.param.name); });

TEST(InstallerOfferFetch, TrimmedFirstLineWithDigest) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  zv_test::HttpFaultServer server;
  Serve(server, "/offer", "\r\n  3.0|99|" + kMd5 + "|https://h/s.exe  \r\nmore\n");
  Serve(server, "/other", "3.1|100||http://h/t.exe");
  ASSERT_TRUE(server.Start());
  const char* got = n.offer(server.Url("/offer").c_str());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(std::string(got), "3.0|99|" + kMd5 + "|https://h/s.exe");
  EXPECT_EQ(n.offer(server.Url("/missing").c_str()), nullptr);  // 404
  // The text stays where the first call put it; the next offer rewrites it.
  EXPECT_EQ(std::string(got), "3.0|99|" + kMd5 + "|https://h/s.exe");
  EXPECT_EQ(n.offer(server.Url("/other").c_str()), got);
  EXPECT_STREQ(got, "3.1|100||http://h/t.exe");
}

TEST(InstallerOfferFetch, StalledServerGivesNoOffer) {
  const Novaq& n = Lib();
  ASSERT_NE(n.handle, nullptr);
  zv_test::HttpFaultServer server;
  Serve(server, "/offer", "2.4.0|1048576||http://h/setup.exe", 5);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(n.offer(server.Url("/offer").c_str()), nullptr);  // after the overall limit
}

}  // namespace
