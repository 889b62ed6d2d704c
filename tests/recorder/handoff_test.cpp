// The hand-off to the desktop client: the client's names and program file,
// the publish message on the wire, and the whole road through the program
// with a stand-in client on the client's port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "RecordCourseTool/desktopclient.h"
#include "RecordCourseTool/mymessagebox.h"
#include "RecordCourseTool/recordcoursetool.h"
#include "common/logging.h"
#include "common/path_utils.h"
#include "recorder/child_process.h"
#include "recorder/test_app.h"
#include "recorder/x11_window.h"
#include "support/secret_forms.h"
#include "support/tcp_peers.h"

namespace recorder_test {
namespace {

namespace fs = std::filesystem;
const std::string kHelpers = ZV_RECORDER_HELPER_DIR;
const std::string kSelvane = ZV_SELVANE_PATH;

TEST(ClientNames, CaseBlindWholeNames) {
  const struct {
    const char* name;
    bool client;
  } rows[] = {
      {"tovira", true},      {"TOVIRA", true},      {"Tovira", true},   {"tovira_XP", true},
      {"Tovira_xp", true},   {"tovira.exe", false}, {"toviraX", false}, {"xtovira", false},
      {"tovira_XP2", false}, {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(desktopclient::IsClientProgramName(row.name), row.client) << row.name;
  }
}

TEST(ClientNames, ProgramFileFoundInAnyCaseExactNameFirst) {
  TempDir dir;
  EXPECT_EQ(desktopclient::FindProgramFile(dir.path()), std::nullopt);
  std::ofstream(dir / "Tovira").put('x');
  EXPECT_EQ(desktopclient::FindProgramFile(dir.path()), dir / "Tovira");
  std::ofstream(dir / "tovira").put('x');
  EXPECT_EQ(desktopclient::FindProgramFile(dir.path() + "/"), dir / "tovira");
  std::ofstream(dir / "tovira_XP").put('x');
  EXPECT_EQ(desktopclient::FindProgramFile(dir.path(), "tovira_XP"), dir / "tovira_XP");
}

TEST(PublishMessage, Text) {
  EXPECT_EQ(desktopclient::FormatPublishMessage(1, ""), "1;;");
  EXPECT_EQ(desktopclient::FormatPublishMessage(1, "/home/t/Desktop/课.mp4"),
            "1;/home/t/Desktop/课.mp4;");
  // A path longer than the old fixed buffer keeps its closing ';'.
  const std::string longPath = "/" + std::string(600, 'a') + ".mp4";
  EXPECT_EQ(desktopclient::FormatPublishMessage(1, longPath), "1;" + longPath + ";");
}

// A listener on port, or on a port the system picks; collects what one
// connection sends.
class Listener {
 public:
  explicit Listener(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd_); }
  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void Listen(int backlog = 1) { ::listen(fd_, backlog); }
  // Bytes of the first connection up to its end; "" after 20 s without one.
  std::string Receive() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return {};
    const int peer = ::accept(fd_, nullptr, nullptr);
    std::string bytes;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(peer, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    ::close(peer);
    return bytes;
  }

 private:
  int fd_;
  uint16_t port_;
};

TEST(PublishMessage, SentWholeOverOneConnection) {
  Listener listener;
  listener.Listen();
  auto received = std::async(std::launch::async, [&] { return listener.Receive(); });
  EXPECT_TRUE(desktopclient::SendPublishMessage(1, "/data/lesson 1.mp4", listener.port()));
  EXPECT_EQ(received.get(), "1;/data/lesson 1.mp4;");
}

TEST(PublishMessage, WaitsForAClientThatIsNotYetListening) {
  Listener listener;  // bound, not listening: connections are refused
  TempDir dir;
  common::SetLogLevel(common::kLogTrace);
  common::LogFile logFile((dir.path() + "/").c_str(), "handoff", 0);
  common::SetLogFile(&logFile);
  auto received = std::async(std::launch::async, [&] {
    // The client starts listening once the sender has been refused.
    EXPECT_TRUE(WaitUntil(
        [&] {
          return Capture("cat '" + dir.path() + "/'handoff*").find("desktop client not listening") !=
                 std::string::npos;
        },
        std::chrono::seconds(5)))
        << "no refused attempt was logged";
    listener.Listen();
    return listener.Receive();
  });
  EXPECT_TRUE(desktopclient::SendPublishMessage(1, "", listener.port()));
  EXPECT_EQ(received.get(), "1;;");
  common::SetLogFile(nullptr);
}

// The message has no escaping: a path with ';' or a line break would reach
// the client as other fields, so it is never sent.
TEST(PublishMessage, PathsTheMessageCannotCarryAreRefusedBeforeConnecting) {
  Listener listener;
  listener.Listen();
  for (const char* path : {"/home/t/Videos/a;2;/etc/passwd", "/home/t/a\nb.mp4", "/t/a\rb", ";"}) {
    EXPECT_FALSE(desktopclient::IsPublishablePath(path)) << path;
    EXPECT_FALSE(desktopclient::SendPublishMessage(1, path, listener.port())) << path;
  }
  EXPECT_TRUE(desktopclient::IsPublishablePath("/home/t/Videos/第一课 (1), a&b.mp4"));
  // A loopback connection is queued before connect() returns: none is.
  pollfd p{listener.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

// Only the client's port is left in the local range: with nobody listening,
// a connection is given that port and meets itself. That is no client, and
// the port stays free for one.
TEST(PublishMessage, AConnectionThatMeetsItselfIsNoClient) {
  if (!zv_test::OwnNetwork()) GTEST_SKIP() << "needs a network of its own";
  const uint16_t port = desktopclient::kClientPort;
  zv_test::OnlyLocalPort only(port);
  ASSERT_TRUE(only.ok());
  EXPECT_EQ(desktopclient::TrySendPublishMessage(1, "", port), desktopclient::SendResult::kRefused);
  EXPECT_FALSE(desktopclient::SendPublishMessage(1, "", port, std::chrono::milliseconds(300)));
  EXPECT_TRUE(zv_test::PortIsFree(SOCK_STREAM, port));
}

TEST(PublishMessage, GivesUpAfterTheRetryTime) {
  Listener listener;  // never listens
  EXPECT_FALSE(
      desktopclient::SendPublishMessage(1, "", listener.port(), std::chrono::milliseconds(300)));
}

// ---- The road through the program, with the stand-in on port 39318 ----

class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    for (const char* sub : {"home", "home/Documents", "run", "tmp", "bin"}) {
      ::mkdir((dir_ / sub).c_str(), 0700);
    }
    out_ = dir_ / "received";
    ClearPort();
    // This process's own log, every level, for the tests that drive the
    // window in it.
    common::SetLogLevel(common::kLogTrace);
    ::mkdir((dir_ / "log").c_str(), 0700);
    logFile_ = std::make_unique<common::LogFile>((dir_ / "log/").c_str(), "recordcourse_a", 0);
    common::SetLogFile(logFile_.get());
  }
  void TearDown() override { common::SetLogFile(nullptr); }
  std::string OwnLog() { return Capture("cat '" + dir_.path() + "/log/'recordcourse_a*"); }
  // A stand-in left listening by an interrupted run takes one connection
  // and leaves: give it an empty one. (Sent from another address than the
  // port's, so that the connection can never meet itself and hold the port.)
  static void ClearPort() {
    for (int i = 0; i < 20; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in own{};
      own.sin_family = AF_INET;
      own.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
      ::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(desktopclient::kClientPort);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(fd);
      if (!taken) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  std::vector<std::string> Env(std::map<std::string, std::string> extra = {}) {
    extra["HOME"] = dir_ / "home";
    extra["XDG_RUNTIME_DIR"] = dir_ / "run";
    extra["XDG_CONFIG_HOME"] = dir_ / "home/.config";
    extra["TMPDIR"] = dir_ / "tmp";
    extra["ZV_STANDIN_OUT"] = out_;
    return EnvironmentWith(extra);
  }
  // The program folder of this test: the recorder and, when named, the client.
  std::string InstallProgramFolder(const char* clientName) {
    const std::string bin = dir_ / "bin";
    fs::copy_file(kSelvane, bin + "/Selvane");
    if (clientName != nullptr) fs::copy_file(kHelpers + "/tovira", bin + "/" + clientName);
    return bin;
  }
  // The recorder's own log file (written line by line).
  std::string RecorderLog() {
    return Capture("find " + dir_.path() + "/home -name 'recordcourse_a*' -exec cat {} +");
  }
  // Starts the recorder and returns its main window once it is built.
  std::string StartRecorder(std::unique_ptr<ChildProcess>& recorder, const std::string& bin,
                            const std::vector<std::string>& env) {
    recorder = std::make_unique<ChildProcess>(bin + "/Selvane", std::vector<std::string>{}, env,
                                              dir_ / "recorder.log");
    std::string window;
    WaitUntil([&] {
      return (RecorderLog().find("succeed_initWindow!") != std::string::npos &&
              !(window = FindWindow(recorder->pid(), "Selvane")).empty()) ||
             !recorder->Running();
    });
    return window;
  }
  bool ClickPublish(const std::string& window) {
    return ClickInWindowUntil(window, 80 + 100, 170 + 20, [&] {
      const std::string log = RecorderLog();
      return log.find("isClientExist = true") != std::string::npos ||
             log.find("exedir=") != std::string::npos;
    });
  }
  std::string Received() {
    WaitUntil([&] { return FileExists(out_); });
    return ReadFile(out_);
  }
  // Starts the stand-in desktop client and waits until it listens.
  void StartListeningClient(std::unique_ptr<ChildProcess>& client) {
    client = std::make_unique<ChildProcess>(kHelpers + "/tovira", std::vector<std::string>{}, Env(),
                                            dir_ / "client.log");
    ASSERT_TRUE(WaitUntil([&] { return FileExists(out_ + ".listening"); })) << client->output();
  }
  // A main window of the recorder in this process; *mainClose is set when it
  // asks the program to close.
  static QPointer<ClsRecordCourseTool> NewWindow(bool* mainClose) {
    App();
    QPointer<ClsRecordCourseTool> window = new ClsRecordCourseTool();
    QObject::connect(window.data(), &ClsRecordCourseTool::signal_main_close,
                     [mainClose] { *mainClose = true; });
    return window;
  }

  TempDir dir_;
  std::string out_;
  std::unique_ptr<common::LogFile> logFile_;
};

TEST_F(HandoffTest, PublishWithTheClientRunningSendsAtOnceAndEnds) {
  const std::string bin = InstallProgramFolder(nullptr);
  std::unique_ptr<ChildProcess> client;
  ASSERT_NO_FATAL_FAILURE(StartListeningClient(client));

  std::unique_ptr<ChildProcess> recorder;
  const std::string window = StartRecorder(recorder, bin, Env());
  ASSERT_FALSE(window.empty()) << RecorderLog();
  ASSERT_TRUE(ClickPublish(window)) << RecorderLog();
  EXPECT_EQ(recorder->Wait(), 0) << RecorderLog();
  EXPECT_EQ(Received(), "1;;") << RecorderLog();
  EXPECT_EQ(client->Wait(), 0);
  const std::string log = RecorderLog();
  for (const char* line :
       {"DEBUG ClsRecordCourseTool::slot_onclick_releasebtn isClientExist = true",
        "DEBUG ClsRecordCourseTool::slot_onclick_releasebtn crreate by zarvik."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(HandoffTest, PublishStartsTheClientAndWaitsUntilItListens) {
  // The client's file differs from the started name in letter case only,
  // and it opens its port a while after its process appeared.
  const std::string bin = InstallProgramFolder("Tovira");
  std::unique_ptr<ChildProcess> recorder;
  const std::string window =
      StartRecorder(recorder, bin, Env({{"ZV_STANDIN_LISTEN_DELAY_MS", "1500"}}));
  ASSERT_FALSE(window.empty()) << RecorderLog();
  ASSERT_TRUE(ClickPublish(window)) << RecorderLog();
  EXPECT_EQ(recorder->Wait(), 0) << RecorderLog();
  EXPECT_EQ(Received(), "1;;") << RecorderLog() << recorder->output();
  EXPECT_NE(RecorderLog().find("exedir=" + bin + "/tovira"), std::string::npos) << RecorderLog();
}

TEST_F(HandoffTest, EndOfAReviewHandsThePathToTheRunningClient) {
  std::unique_ptr<ChildProcess> client;
  ASSERT_NO_FATAL_FAILURE(StartListeningClient(client));
  bool mainClose = false;
  QPointer<ClsRecordCourseTool> window = NewWindow(&mainClose);
  const std::string path = dir_ / "Desktop/第一课 lesson.mp4";
  window->slot_CompleteRecord(path.c_str(), true);
  // (A refused first try is tried again from a timer.)
  EXPECT_TRUE(WaitFor([&] { return mainClose; }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(Received(), "1;" + path + ";");
  EXPECT_EQ(client->Wait(), 0);
  const std::string log = OwnLog();
  for (const char* line : {"DEBUG ClsRecordCourseTool::slot_CompleteRecord isClientExist = true",
                           "DEBUG ClsRecordCourseTool::slot_CompleteRecord crate by zarvik."}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST_F(HandoffTest, EndOfAReviewWaitsForAClientNotYetListeningWithoutFreezing) {
  bool mainClose = false;
  QPointer<ClsRecordCourseTool> window = NewWindow(&mainClose);
  // The client's process runs but opens its port only later.
  ChildProcess client(kHelpers + "/tovira", {}, Env({{"ZV_STANDIN_LISTEN_DELAY_MS", "2000"}}),
                      dir_ / "client.log");
  ASSERT_TRUE(WaitUntil([&] { return desktopclient::IsRunning(); }));
  const std::string path = dir_ / "Desktop/第三课 lesson.mp4";
  window->slot_CompleteRecord(path.c_str(), true);
  // The call came back at once; the tries go on from a timer while the
  // event loop runs.
  EXPECT_FALSE(FileExists(out_ + ".listening"));
  EXPECT_FALSE(mainClose);
  ASSERT_FALSE(window.isNull());
  int ticks = 0;
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start(50);
  EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
  EXPECT_TRUE(mainClose);
  EXPECT_GT(ticks, 10);  // the loop ran all through the wait
  EXPECT_EQ(Received(), "1;" + path + ";");
  EXPECT_EQ(client.Wait(), 0);
}

// A client whose accept queue is full drops the connection attempts
// unanswered: a blocking connect would hold the window's thread for the
// kernel's whole time-out. Each try waits a short time only and counts as
// refused, the window's thread runs on, and the message goes out once the
// client takes connections again.
TEST_F(HandoffTest, AClientThatDropsTheAttemptsNeverFreezesTheWindow) {
  if (!zv_test::OwnNetwork()) GTEST_SKIP() << "needs a network of its own";
  // The kernel's time-out of a blocking connect: 7 s (1 + 2 + 4), not minutes.
  zv_test::NetSetting synRetries("ipv4/tcp_syn_retries", "2");
  ASSERT_TRUE(synRetries.ok());
  // The window's thread stalls far less than that even on a busy machine.
  constexpr auto kLongestStall = std::chrono::seconds(2);

  // The client's port with a queue of one place, taken by a connection that
  // is never accepted until the end.
  Listener listener(desktopclient::kClientPort);
  listener.Listen(0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(desktopclient::kClientPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
  pollfd connected{filler, POLLOUT, 0};
  ASSERT_EQ(::poll(&connected, 1, 10000), 1);
  // The client's process, which opens no port of its own meanwhile.
  ChildProcess client(kHelpers + "/tovira", {}, Env({{"ZV_STANDIN_LISTEN_DELAY_MS", "600000"}}),
                      dir_ / "client.log");
  ASSERT_TRUE(WaitUntil([&] { return desktopclient::IsRunning(); }));

  // Two tries seen waiting unanswered (the first was given up), the queue is
  // emptied and the message taken.
  auto received = std::async(std::launch::async, [&] {
    std::set<std::string> tries;
    EXPECT_TRUE(WaitUntil([&] {
      for (const std::string& t : zv_test::AttemptsPendingTowards(desktopclient::kClientPort)) {
        tries.insert(t);
      }
      return tries.size() >= 2;
    }));
    ::close(::accept(listener.fd(), nullptr, nullptr));
    return listener.Receive();
  });

  bool mainClose = false;
  QPointer<ClsRecordCourseTool> window = NewWindow(&mainClose);
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  Clock::duration longest{};
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    longest = std::max(longest, Clock::now() - last);
    last = Clock::now();
  });
  tick.start(20);
  const std::string path = dir_ / "Desktop/第四课 lesson.mp4";
  window->slot_CompleteRecord(path.c_str(), true);
  longest = std::max(longest, Clock::now() - last);
  EXPECT_TRUE(WaitFor([&] { return window.isNull(); }));
  EXPECT_TRUE(mainClose);
  EXPECT_EQ(received.get(), "1;" + path + ";");
  EXPECT_LT(longest, kLongestStall)
      << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
  ::close(filler);
}

TEST_F(HandoffTest, EndOfAReviewStartsTheClientAndSendsTheHeldPathOnceItRuns) {
  // The client's program file beside this test program, for this test only.
  char exeDir[1024];
  common::GetExeDir(exeDir, sizeof exeDir);
  const std::string clientFile = std::string(exeDir) + "tovira";
  fs::copy_file(kHelpers + "/tovira", clientFile, fs::copy_options::overwrite_existing);
  ::setenv("ZV_STANDIN_OUT", out_.c_str(), 1);

  bool mainClose = false;
  QPointer<ClsRecordCourseTool> window = NewWindow(&mainClose);
  // Longer than the old fixed buffer: the client gets the whole path.
  const std::string path = dir_ / (std::string(600, 'd') + "/第二课 lesson.mp4");
  window->slot_CompleteRecord(path.c_str(), true);
  // The review stays until the client is there.
  EXPECT_FALSE(mainClose);
  EXPECT_FALSE(window.isNull());
  const int bound = static_cast<int>(test_support::kWaitBound.count());
  EXPECT_TRUE(WaitFor([&] { return window.isNull(); }, bound, [&] {
    return std::string("the review window open; the client ") +
           (FileExists(out_ + ".listening") ? "listening" : "not listening") +
           "; the recorder's log:\n" + OwnLog();
  }));
  fs::remove(clientFile);

  EXPECT_TRUE(mainClose);
  EXPECT_EQ(Received(), "1;" + path + ";");
  const std::string log = OwnLog();
  for (const std::string& line :
       {"DEBUG ClsRecordCourseTool::slot_CompleteRecord completerecord filepath=" + path +
            "isreleaseed=1",
        "DEBUG ClsRecordCourseTool::startDesktopClient exedir=" + clientFile,
        "TRACE ClsRecordCourseTool::slot_timeout_to_close SOCKET_MSG_RELEASECOURSE:path=" + path}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  EXPECT_EQ(log.find("crate by zarvik."), std::string::npos) << "the client was not running";
}

// A lesson path the publish message cannot carry: a notice box, a log line,
// and nothing reaches the client.
TEST_F(HandoffTest, EndOfAReviewWithAPathTheMessageCannotCarrySendsNothing) {
  std::unique_ptr<ChildProcess> client;
  ASSERT_NO_FATAL_FAILURE(StartListeningClient(client));
  bool mainClose = false;
  QPointer<ClsRecordCourseTool> window = NewWindow(&mainClose);
  // The box runs modally: read and close it from inside its own loop.
  QString boxText;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<MyMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      for (QLabel* label : box->findChildren<QLabel*>()) boxText += label->text();
      box->done(MyMessageBox::RESULT_CONFIRMED);
    }
  });
  poll.start(20);
  const std::string path = dir_.path() + "/Videos/a;2;/etc/passwd";
  window->slot_CompleteRecord(path.c_str(), true);
  poll.stop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(boxText, QString::fromUtf8("课程文件的路径含有分号或换行，无法发布。"));
  EXPECT_TRUE(mainClose);
  EXPECT_TRUE(window.isNull());
  // The client takes one connection: had the recorder sent anything, the
  // marker would not be what it got.
  ASSERT_TRUE(desktopclient::SendPublishMessage(2, "marker"));
  EXPECT_EQ(Received(), "2;marker;");
  EXPECT_EQ(client->Wait(), 0);
  const std::string log = OwnLog();
  EXPECT_NE(log.find("ERROR ClsRecordCourseTool::slot_CompleteRecord publish refused: the lesson path "
                     "holds ';' or a line break"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("isClientExist = true"), std::string::npos) << log;
}

// Each secret form as the lesson path the review hands over: the
// recorder's log and console never show it.
TEST_F(HandoffTest, SecretsInTheLessonPathReachNeitherLogNorConsole) {
  App();
  testing::internal::CaptureStdout();
  for (const std::string& form : zv_test::SecretForms()) {
    QPointer<ClsRecordCourseTool> window = new ClsRecordCourseTool();
    window->slot_CompleteRecord(form.c_str(), false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
  }
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string log = OwnLog();
  for (const std::string& text : {log, console}) {
    EXPECT_EQ(text.find(zv_test::kSecretMarker), std::string::npos) << text;
    EXPECT_NE(text.find("completerecord filepath=sessionkey=****(23)"), std::string::npos) << text;
  }
}

TEST_F(HandoffTest, EndOfAReviewWithoutPublishingSendsNothing) {
  std::unique_ptr<ChildProcess> client;
  ASSERT_NO_FATAL_FAILURE(StartListeningClient(client));
  App();
  QPointer<ClsRecordCourseTool> window = new ClsRecordCourseTool();
  window->slot_CompleteRecord("", false);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window.isNull());
  // The client takes one connection: had the recorder sent anything, the
  // marker would not be what it got.
  ASSERT_TRUE(desktopclient::SendPublishMessage(2, "marker"));
  EXPECT_EQ(Received(), "2;marker;");
  EXPECT_EQ(client->Wait(), 0);
}

}  // namespace
}  // namespace recorder_test
