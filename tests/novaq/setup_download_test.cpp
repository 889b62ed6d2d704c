// The installer download: whole, resumed after a cut, restarted when the
// range is ignored, refused at the wrong size, stopped while stalled.
#include "novaq/setup_download.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "novaq/events.h"
#include "novaq/test_env.h"
#include "platform/http/http.h"
#include "support/http_fault_server.h"
#include "support/nginx_server.h"
#include "support/test_files.h"

using namespace novaq;
using novaq_test::EventLog;
using novaq_test::FileExists;
using novaq_test::ReadFile;

namespace {

EventLog g_events;
void OnSetupEvent(int32_t id, int32_t a, int32_t b, const char* text) { g_events.Add(id, a, b, text); }
EventLog g_other;
void OnOtherEvent(int32_t id, int32_t a, int32_t b, const char* text) { g_other.Add(id, a, b, text); }

// Threads of file tasks in this process, by the name they run under.
int TaskThreads() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name == "file_task" ? 1 : 0;
  }
  return n;
}

std::string Installer(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 1000) & 0xff);
  return s;
}

// A server that names no size: every reply is "200 OK" without a length,
// the body ended by closing the connection (a HEAD gets the head only).
class NoLengthServer {
 public:
  explicit NoLengthServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~NoLengthServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(fd_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve() {
    while (!stop_) {
      const int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      std::string head;
      char buf[1024];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";
      if (head.rfind("HEAD", 0) != 0) reply += body_;
      send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class SetupDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.Clear();
    dir_ = novaq_test::MakeTempDir();
    save_ = dir_ + "/tovira_setup";
  }
  // As the updater does before it ends: no download outlives the host.
  void TearDown() override { StopSetupDownload(0); }
  void Serve(const std::string& path, const std::string& body, size_t cut_after = std::string::npos,
             bool honour_range = true, size_t stall_after = std::string::npos) {
    auto r = zv_test::HttpRoute::Body(path, body);
    r.cut_after = cut_after;
    r.cut_requests = 1;
    r.honour_range = honour_range;
    r.stall_after = stall_after;
    server_.AddRoute(r);
  }
  std::string dir_;
  std::string save_;
  zv_test::HttpFaultServer server_;
};

TEST_F(SetupDownload, WholeFileArrivesWithProgressThenFiveAndSix) {
  const std::string body = Installer(300000);
  Serve("/setup", body);
  ASSERT_TRUE(server_.Start());
  const int32_t id = StartSetupDownload(server_.Url("/setup").c_str(), save_.c_str(), 300000, &OnSetupEvent);
  ASSERT_GE(id, 3);
  ASSERT_TRUE(g_events.WaitFor(6));
  EXPECT_EQ(g_events.Ids(), (std::vector<int32_t>{5, 6}));
  const auto events = g_events.All();
  ASSERT_GE(events.size(), 3u);
  const auto& last4 = events[events.size() - 3];
  EXPECT_EQ(last4.id, 4);
  EXPECT_EQ(last4.a, 300000);
  EXPECT_EQ(last4.b, 300000);
  EXPECT_EQ(last4.text, server_.Url("/setup"));
  for (size_t i = events.size() - 2; i < events.size(); ++i) {
    EXPECT_EQ(events[i].a, 300000);
    EXPECT_EQ(events[i].b, 300000);
    EXPECT_EQ(events[i].text, save_);
  }
  EXPECT_EQ(ReadFile(save_), body);
  EXPECT_FALSE(FileExists(save_ + ".downloading"));
}

// The offer's size binds the transfer: a body cut short fails, whether it
// told its length or ended where the connection closed, and its bytes stay
// with their validator for the next call's resume.
TEST_F(SetupDownload, ResumesAfterACut) {
  const std::string body = Installer(200000);
  for (const bool told_length : {true, false}) {
    SCOPED_TRACE(told_length ? "told its length" : "ended by the close");
    g_events.Clear();
    const std::string path = told_length ? "/setup" : "/setup-close";
    const std::string save = save_ + path.substr(1);
    auto route = zv_test::HttpRoute::Body(path, body);
    route.cut_after = 1000;
    route.cut_requests = 1;
    route.send_length = told_length;
    server_.AddRoute(route);
    if (told_length) {
      ASSERT_TRUE(server_.Start());
    }
    ASSERT_NE(StartSetupDownload(server_.Url(path).c_str(), save.c_str(), 200000, &OnSetupEvent), 0);
    ASSERT_TRUE(g_events.WaitFor(99));
    EXPECT_EQ(g_events.All().back().text, server_.Url(path));
    EXPECT_FALSE(FileExists(save));
    EXPECT_EQ(ReadFile(save + ".downloading"), body.substr(0, 1000));

    ASSERT_NE(StartSetupDownload(server_.Url(path).c_str(), save.c_str(), 200000, &OnSetupEvent), 0);
    ASSERT_TRUE(g_events.WaitFor(6));
    const auto requests = server_.Requests(path);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].head.find("Range: bytes=1000-"), std::string::npos) << requests[1].head;
    EXPECT_NE(requests[1].head.find("If-Range: \""), std::string::npos) << requests[1].head;
    EXPECT_EQ(ReadFile(save), body);
    EXPECT_FALSE(FileExists(save + ".downloading"));
    // Progress counts the bytes of the running transfer against the whole
    // size, so after the resume it begins again from 0; 5 and 6 repeat the
    // last one.
    const auto events = g_events.All();
    for (size_t i = events.size() - 3; i < events.size(); ++i) {
      EXPECT_EQ(events[i].a, 200000);
      EXPECT_EQ(events[i].b, 199000);
    }
  }
}

// A partial file that an earlier attempt left is resumed only while its kept
// validator names the server's file: without one it is not asked for at
// all, with another file's the server answers whole; a server that ignores
// the range sends the whole file too. Each starts the file again.
TEST_F(SetupDownload, APartialFileOfAnotherFileStartsAgain) {
  struct Row {
    const char* path;
    bool honour_range;
    std::string validator;  // "" for none
    bool asks_range;
  };
  const std::string other = platform::http::EncodeValidator({"\"other\"", "", 50000});
  const Row rows[] = {
      {"/unnamed", true, "", false},
      {"/other", true, other, true},
      {"/ignored", false, other, true},
  };
  const std::string body = Installer(50000);
  for (const Row& row : rows) Serve(row.path, body, std::string::npos, row.honour_range);
  ASSERT_TRUE(server_.Start());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    g_events.Clear();
    const std::string save = dir_ + row.path;
    ASSERT_TRUE(novaq_test::WriteFile(save + ".downloading", std::string(1000, 'J')));
    if (!row.validator.empty()) {
      ASSERT_TRUE(novaq_test::WriteFile(save + ".downloading.validator", row.validator));
    }
    ASSERT_NE(StartSetupDownload(server_.Url(row.path).c_str(), save.c_str(), 50000, &OnSetupEvent), 0);
    ASSERT_TRUE(g_events.WaitFor(6));
    EXPECT_EQ(ReadFile(save), body);
    const auto requests = server_.Requests(row.path);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].head.find("Range: bytes=1000-") != std::string::npos, row.asks_range);
    EXPECT_EQ(requests[0].head.find("If-Range: \"other\"") != std::string::npos, row.asks_range);
  }
}

// A file shorter or longer than the given size is not the installer; a longer
// one is cut off once it passes the size, and nothing is kept for a resume.
TEST_F(SetupDownload, WrongSizeIsNotAnInstaller) {
  for (const size_t served : {size_t{40000}, size_t{400000}}) {
    SCOPED_TRACE(served);
    g_events.Clear();
    const std::string path = "/setup" + std::to_string(served);
    Serve(path, Installer(served));
    if (served == 40000) {
      ASSERT_TRUE(server_.Start());
    }
    ASSERT_NE(StartSetupDownload(server_.Url(path).c_str(), save_.c_str(), 50000, &OnSetupEvent), 0);
    ASSERT_TRUE(g_events.WaitFor(99));
    EXPECT_EQ(g_events.Count(6), 0u);
    for (const auto& e : g_events.All()) EXPECT_LE(e.b, e.a) << e.id;
    EXPECT_FALSE(FileExists(save_));
    if (served > 50000) {
      EXPECT_FALSE(FileExists(save_ + ".downloading"));
    }
  }
}

// A link or a second name of another file planted as the working file is
// not written through: the file elsewhere is neither emptied nor written,
// nothing takes the installer's place, and the download fails.
TEST_F(SetupDownload, AWorkingFileThatIsALinkIsNotWrittenThrough) {
  Serve("/setup", Installer(30000));
  ASSERT_TRUE(server_.Start());
  const std::string elsewhere = dir_ + "/elsewhere";
  ASSERT_TRUE(novaq_test::WriteFile(elsewhere, "another file"));
  for (const char* kind : {"link", "hard link"}) {
    SCOPED_TRACE(kind);
    g_events.Clear();
    ASSERT_TRUE(zv_test::PutAtWorkingName(kind, save_ + ".downloading", elsewhere));
    ASSERT_NE(StartSetupDownload(server_.Url("/setup").c_str(), save_.c_str(), 30000, &OnSetupEvent), 0);
    ASSERT_TRUE(g_events.WaitFor(99));
    EXPECT_EQ(g_events.Count(6), 0u);
    EXPECT_EQ(ReadFile(elsewhere), "another file");
    struct stat status;
    EXPECT_NE(lstat(save_.c_str(), &status), 0);
  }
}

TEST_F(SetupDownload, NotFoundFails) {
  ASSERT_TRUE(server_.Start());
  ASSERT_NE(StartSetupDownload(server_.Url("/nothing").c_str(), save_.c_str(), 1000, &OnSetupEvent), 0);
  ASSERT_TRUE(g_events.WaitFor(99));
  EXPECT_FALSE(FileExists(save_));
}

// A stop after the finish still waits for the task's thread, which runs on a
// little past its event 99.
TEST_F(SetupDownload, AStopAfterTheFinishReturnsOnceTheThreadHasEnded) {
  ASSERT_TRUE(server_.Start());
  ASSERT_NE(StartSetupDownload(server_.Url("/nothing").c_str(), save_.c_str(), 1000, &OnSetupEvent), 0);
  ASSERT_TRUE(g_events.WaitFor(99));
  StopSetupDownload(0);
  EXPECT_EQ(TaskThreads(), 0) << "a file task's thread outlived the stop";
}

TEST_F(SetupDownload, StopWhileStalledReportsBeforeReturning) {
  Serve("/setup", Installer(100000), std::string::npos, true, 20000);
  ASSERT_TRUE(server_.Start());
  const int32_t id = StartSetupDownload(server_.Url("/setup").c_str(), save_.c_str(), 100000, &OnSetupEvent);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(test_support::WaitUntil([] {
    const auto events = g_events.All();
    return !events.empty() && events.back().id == 4 && events.back().b == 20000;
  }));
  EXPECT_TRUE(StopSetupDownload(id));
  EXPECT_EQ(g_events.Count(99), 1u);  // sent before the stop returned
  EXPECT_FALSE(StopSetupDownload(id));
  EXPECT_FALSE(StopSetupDownload(0));
  EXPECT_FALSE(FileExists(save_));
  // What arrived is kept for a later resume.
  EXPECT_EQ(ReadFile(save_ + ".downloading").size(), 20000u);
}

// Stop 0 ends every running download; a call that starts nothing keeps the
// callback of the downloads that run.
TEST_F(SetupDownload, StopAllEndsEveryTask) {
  Serve("/one", Installer(60000), std::string::npos, true, 10000);
  Serve("/two", Installer(60000), std::string::npos, true, 10000);
  ASSERT_TRUE(server_.Start());
  const int32_t one = StartSetupDownload(server_.Url("/one").c_str(), (dir_ + "/one").c_str(), 60000, &OnSetupEvent);
  const int32_t two = StartSetupDownload(server_.Url("/two").c_str(), (dir_ + "/two").c_str(), 60000, &OnSetupEvent);
  ASSERT_NE(one, 0);
  ASSERT_EQ(two, one + 1);
  EXPECT_EQ(StartSetupDownload("", nullptr, 0, &OnOtherEvent), 0);
  ASSERT_TRUE(test_support::WaitUntil([&] {
    return !server_.Requests("/one").empty() && !server_.Requests("/two").empty();
  }));
  EXPECT_TRUE(StopSetupDownload(0));
  EXPECT_EQ(g_events.Count(99), 2u);
  EXPECT_TRUE(g_other.All().empty());
}

// Without a size from the caller or the server there is no progress; 5 and 6
// repeat the last progress of the earlier download.
TEST_F(SetupDownload, NoSizeAnywhereSendsNoProgress) {
  Serve("/setup", Installer(30000));
  ASSERT_TRUE(server_.Start());
  ASSERT_NE(StartSetupDownload(server_.Url("/setup").c_str(), save_.c_str(), 30000, &OnSetupEvent), 0);
  ASSERT_TRUE(g_events.WaitFor(6));
  g_events.Clear();

  const std::string body = Installer(45000);
  NoLengthServer bare(body);
  const std::string save = dir_ + "/bare_setup";
  ASSERT_NE(StartSetupDownload(bare.Url("/setup.exe").c_str(), save.c_str(), 0, &OnSetupEvent), 0);
  ASSERT_TRUE(g_events.WaitFor(6));
  const auto events = g_events.All();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.a, 30000);
    EXPECT_EQ(e.b, 30000);
    EXPECT_EQ(e.text, save);
  }
  EXPECT_EQ(ReadFile(save), body);
}

TEST_F(SetupDownload, MissingUrlStartsNothing) {
  EXPECT_EQ(StartSetupDownload(nullptr, save_.c_str(), 0, &OnSetupEvent), 0);
  EXPECT_EQ(StartSetupDownload("", save_.c_str(), 0, &OnSetupEvent), 0);
  EXPECT_EQ(StartSetupDownload("http://127.0.0.1:1/..", nullptr, 0, &OnSetupEvent), 0);
}

TEST_F(SetupDownload, NoSavePathUsesTheUpdateFolder) {
  const std::string root = novaq_test::MakeWebRoot();
  const std::string body = Installer(123456);
  ASSERT_TRUE(novaq_test::WriteFile(root + "/setup.exe", body));
  zv_test::NginxServer nginx;
  ASSERT_TRUE(nginx.Start(root)) << nginx.error();
  // Size 0: the task asks the server first.
  ASSERT_NE(StartSetupDownload(nginx.Url("/setup.exe").c_str(), "", 0, &OnSetupEvent), 0);
  ASSERT_TRUE(g_events.WaitFor(6));
  const std::string path = novaq_test::UpdateFolder() + "setup.exe";
  EXPECT_EQ(g_events.All().back().text, path);
  EXPECT_EQ(g_events.All().back().a, 123456);
  EXPECT_EQ(ReadFile(path), body);
  nginx.Stop();
  zv_test::RemoveTree(root);
}

}  // namespace
