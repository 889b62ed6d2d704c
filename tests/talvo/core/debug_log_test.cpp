// Debug log files, library log settings, secret masking, and the user-data
// folders and helpers they stand on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/time_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/locks.h"
#include "net_layer/talvo/core/udp_codec.h"
#include "net_layer/talvo/core/user_folders.h"
#include "support/test_files.h"
#include "talvo/test_home.h"

namespace talvo {
namespace {

using zv_test::ReadFile;

// Splits text at each CRLF. Text after the last CRLF is dropped, so "a\r\nb\r\n" gives {"a", "b"}
// but "a\r\nb" gives only {"a"}, and a line a writer left half done is not counted.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t pos; (pos = text.find("\r\n", start)) != std::string::npos; start = pos + 2)
    out.push_back(text.substr(start, pos - start));
  return out;
}

// The date as TodayAsYmd's number in decimal, which the tests expect between the name and ".txt"
// of a dated log file.
std::string Today() { return std::to_string(common::TodayAsYmd()); }

// folder_ ends with "/" so a name can be appended directly; tests that need the bare folder strip
// the last character.
class DebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = zv_test::MakeTempFolder("talvo-log") + "/"; }
  // Closes the library log before the folder goes, so a test that opened it leaves no log behind
  // for the next test.
  void TearDown() override {
    CloseLibraryLog();
    zv_test::RemoveTree(folder_);
  }
  std::string folder_;
};

TEST_F(DebugLogTest, LinesAreNumberedStampedAndClosedWithCrLf) {
  // Given a folder without its slash and a name, the log adds the separator, today's date and
  // ".txt" itself.
  CDebugLog log(folder_.substr(0, folder_.size() - 1).c_str(), "unit");
  EXPECT_EQ(log.GetFilePath(), folder_ + "unit" + Today() + ".txt");
  // Empty and null text write nothing and report false.
  EXPECT_FALSE(log.Write(""));
  EXPECT_FALSE(log.Write(nullptr));
  ASSERT_TRUE(log.Write("first"));
  ASSERT_TRUE(log.Write("second"));
  std::string text = ReadFile(log.GetFilePath());
  // Each line is "N.", two spaces, a 19-character timestamp, two spaces, the text and CRLF,
  // numbered from 1.
  std::regex line(R"(^1\.  \d{4}-\d\d-\d\d \d\d:\d\d:\d\d  first\r\n2\.  .{19}  second\r\n$)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;

  // A second log of the same file numbers its own lines.
  CDebugLog twin(folder_.c_str(), "unit");
  ASSERT_TRUE(twin.Write("third"));
  // twin wrote the third line of the file, yet it starts "1. ": numbering belongs to the log
  // object, not to the file.
  EXPECT_EQ(Lines(ReadFile(log.GetFilePath())).back().substr(0, 3), "1. ");

  // A path into folders that do not exist gives a log whose writes fail.
  CDebugLog missing((folder_ + "no/such/dir/x.txt").c_str());
  EXPECT_FALSE(missing.Write("lost"));
}

// 4 threads of 100 writes each: every line must parse whole, and 400 distinct numbers whose
// highest is 400 means none was taken twice.
TEST_F(DebugLogTest, ConcurrentWritersGetUniqueNumbersAndWholeLines) {
  CDebugLog log((folder_ + "fixed.log").c_str());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 100; ++i) log.Write(("thread " + std::to_string(t) + " line").c_str());
    });
  }
  for (auto& t : threads) t.join();
  std::set<int> numbers;
  std::regex line(R"(^(\d+)\.  .{19}  thread \d line$)");
  for (const auto& l : Lines(ReadFile(folder_ + "fixed.log"))) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    numbers.insert(std::stoi(m[1]));
  }
  EXPECT_EQ(numbers.size(), 400u);
  EXPECT_EQ(*numbers.rbegin(), 400);
}

// Two objects on one file each number their own lines, so only the count (4 × 200) and whole lines
// are checked, not the numbers.
TEST_F(DebugLogTest, TwoLogsOfOneFileKeepEveryLine) {
  CDebugLog first((folder_ + "shared.log").c_str());
  CDebugLog second((folder_ + "shared.log").c_str());
  std::vector<std::thread> threads;
  for (CDebugLog* log : {&first, &second, &first, &second}) {
    threads.emplace_back([log] {
      for (int i = 0; i < 200; ++i) log->Write("a line of one of two logs");
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<std::string> lines = Lines(ReadFile(folder_ + "shared.log"));
  EXPECT_EQ(lines.size(), 800u);
  std::regex line(R"(^\d+\.  .{19}  a line of one of two logs$)");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, line)) << l;
}

// By this table, a setting with "*" splits into a folder before it and a name after it. An empty
// folder part means the debug log folder, and an empty name means the second argument. A setting
// without "*" is a bare name in the log folder or a full path used as is. An empty setting, a
// relative folder or a name with a slash gives no log.
TEST_F(DebugLogTest, LogSettingsChooseFolderAndName) {
  std::string logs = GetDebugLogFolder();
  std::string dir = folder_.substr(0, folder_.size() - 1);
  struct Row {
    std::string setting;
    std::string path;  // empty: no log
  } rows[] = {
      {"", ""},
      {dir + "*", folder_ + "talvo" + Today() + ".txt"},
      {dir + "*mine", folder_ + "mine" + Today() + ".txt"},
      {"*", logs + "talvo" + Today() + ".txt"},
      {"*named", logs + "named" + Today() + ".txt"},
      {"plain", logs + "plain" + Today() + ".txt"},
      {folder_ + "fixed.txt", folder_ + "fixed.txt"},
      {"nodir*name", ""},
      {dir + "*a/b", ""},
  };
  for (const auto& row : rows) {
    CDebugLog* log = CreateDebugLog(row.setting.c_str(), "talvo");
    if (row.path.empty()) {
      EXPECT_EQ(log, nullptr) << row.setting;
    } else {
      ASSERT_NE(log, nullptr) << row.setting;
      EXPECT_EQ(log->GetFilePath(), row.path) << row.setting;
    }
    // The caller owns what CreateDebugLog returns; deleting a null pointer in the no-log rows does
    // nothing.
    delete log;
  }
}

TEST_F(DebugLogTest, LibraryLogCutsLongLinesAndMasksSecrets) {
  std::string dir = folder_.substr(0, folder_.size() - 1);
  LogMessage("no log yet");  // nothing happens
  ASSERT_NE(InitLibraryLog((dir + "*").c_str(), "talvo"), nullptr);
  // A 3000-character message is cut to 2047 characters of text, so the line is 4 + 19 + 2 + 2047 =
  // 2072 characters long.
  LogMessage("%s", std::string(3000, 'x').c_str());
  LogMessage("GET http://h/api?uid=5&sessionkey=S3CRET&x=1 password=hunter2 "
             "{\"token\": \"T0K\", \"passwd\":\"p w\", \"id\":7} pwd:abc Key=K9");
  std::vector<std::string> lines = Lines(ReadFile(folder_ + "talvo" + Today() + ".txt"));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), std::string("1.  ").size() + 19 + 2 + 2047);
  EXPECT_EQ(lines[1].find("S3CRET"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("hunter2"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("abc"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("K9"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("T0K"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("p w"), std::string::npos) << lines[1];
  // A masked value becomes "****(n)" with n its length ("S3CRET" gives 6), while neighbouring
  // fields such as uid and x keep their values.
  EXPECT_NE(lines[1].find("uid=5&sessionkey=****(6)&x=1"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"id\":7}"), std::string::npos) << lines[1];
  CloseLibraryLog();
  // After CloseLibraryLog, messages go nowhere again; the file keeps its two lines.
  LogMessage("after close");
  EXPECT_EQ(Lines(ReadFile(folder_ + "talvo" + Today() + ".txt")).size(), 2u);
}

// Each way a line leaves masks it: the log object itself, the named logs,
// the library log and its console echo.
TEST_F(DebugLogTest, EveryWriterMasksFileAndConsole) {
  // Two worked lengths for the mask: "TV1SECRET" is 9 characters, and "Bearer BEARERSECRET" is 7 +
  // 12 = 19.
  const char* secret = "tovira://open?course=5&token=TV1SECRET Authorization: Bearer BEARERSECRET";
  CDebugLog own(folder_.c_str(), "own");
  ASSERT_TRUE(own.Write(secret));
  ASSERT_TRUE(WriteNamedDebugLog((folder_ + "named.txt").c_str(), secret));
  ASSERT_NE(InitLibraryLog((folder_ + "*").c_str(), "talvo"), nullptr);
  testing::internal::CaptureStdout();
  LogMessage("%s", secret);
  // With no log object the write reports false; the captured console text is still checked for the
  // masked line like the three files.
  EXPECT_FALSE(WriteLogLine(nullptr, secret, true));
  const std::string console = testing::internal::GetCapturedStdout();
  CloseLibraryLog();
  for (const std::string& text : {ReadFile(own.GetFilePath()), ReadFile(folder_ + "named.txt"),
                                  ReadFile(folder_ + "talvo" + Today() + ".txt"), console}) {
    EXPECT_NE(text.find("&token=****(9) Authorization: ****(19)\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
  }
}

// Threads keep logging while the library log is replaced and closed: a
// writer holds the log it took until its line is done.
TEST_F(DebugLogTest, LibraryLogReplacedWhileThreadsLog) {
  // Writers call LogMessage without pause while the main thread swaps between the "odd" and "even"
  // logs 200 times, closing the log every third round. A line cut by a swap would fail the regex
  // below.
  std::atomic<bool> stop{false};
  std::atomic<int> lines{0};
  testing::internal::CaptureStdout();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      while (!stop.load()) {
        LogMessage("writer %d line", t);
        lines.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    InitLibraryLog((folder_ + (i % 2 ? "*odd" : "*even")).c_str(), "talvo");
    if (i % 3 == 0) CloseLibraryLog();
  }
  // Every writer has gone round at least once more after the last swap.
  const int seen = lines.load();
  while (lines.load() < seen + 8) std::this_thread::yield();
  stop = true;
  for (auto& t : threads) t.join();
  // Ends the capture; the console echo is not checked here.
  testing::internal::GetCapturedStdout();
  CloseLibraryLog();
  std::regex line(R"(^\d+\.  .{19}  writer \d line$)");
  for (const char* name : {"odd", "even"}) {
    for (const auto& l : Lines(ReadFile(folder_ + name + Today() + ".txt")))
      ASSERT_TRUE(std::regex_match(l, line)) << l;
  }
}

// Four threads write through one log: the numbers follow each other in the
// file (a number taken before the file is could land behind a later one).
TEST_F(DebugLogTest, LineNumbersFollowEachOtherInTheFileUnderThreads) {
  CDebugLog log(folder_.c_str(), "order");
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log] {
      for (int i = 0; i < kLines; ++i) ASSERT_TRUE(log.Write("line"));
    });
  }
  for (auto& t : threads) t.join();
  const std::vector<std::string> lines = Lines(ReadFile(log.GetFilePath()));
  ASSERT_EQ(lines.size(), size_t(kThreads * kLines));
  // Line i must carry number i + 1, so numbering and writing happen as one step, in file order.
  for (size_t i = 0; i < lines.size(); ++i)
    ASSERT_EQ(lines[i].substr(0, lines[i].find('.')), std::to_string(i + 1)) << lines[i];
}

TEST_F(DebugLogTest, LockTrafficAndPacketErrorsAreLogged) {
  std::string dir = folder_.substr(0, folder_.size() - 1);
  ASSERT_NE(InitLibraryLog((dir + "*").c_str(), "talvo"), nullptr);
  // The logging lock writes three lines: when it tries, when it enters and when it leaves.
  platform::Mutex lock;
  { CLogAutoLock hold(lock, "FindUdpConn %d", 7); }
  // A flagged server datagram while the key is not 24 characters long.
  uint8_t packet[41] = {0x88, 0, 1, 0};
  packet[40] = 0x06;
  // The key is 9 + 1 + 2 + 1 + 10 = 23 characters, one short of 24; its text must not reach the
  // log.
  EXPECT_FALSE(DecodeUdpPacket(packet, sizeof packet, "SECRETKEY-23-characters"));
  EXPECT_FALSE(DecodeUdpPacket(packet, 32, nullptr));
  std::vector<std::string> lines = Lines(ReadFile(folder_ + "talvo" + Today() + ".txt"));
  ASSERT_EQ(lines.size(), 5u);
  const char* want[] = {"try to lock...FindUdpConn 7", "enter lock...FindUdpConn 7",
                        "leave lock...FindUdpConn 7", "DecodeUdpPacket Error cryptkey  ",
                        "DecodeUdpPacket Error datalen Err: 15"};
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_GT(lines[i].size(), 25u);
    // Skips "N.", the two spaces, the 19-character stamp and two more spaces; rfind(want, 0) == 0
    // tests that the rest begins with want. The size check above keeps the substr start inside the
    // line.
    EXPECT_EQ(lines[i].substr(lines[i].find("  ") + 2 + 19 + 2).rfind(want[i], 0), 0u)
        << lines[i];
  }
  EXPECT_EQ(lines[3].find("SECRETKEY"), std::string::npos) << lines[3];
}

// One setting maps to one shared log object. A setting without a folder writes to the debug log
// folder, dated like the "plain" row above.
TEST_F(DebugLogTest, NamedLogsAreFoundBySetting) {
  CDebugLog* a = FindOrCreateDebugLog("hostlog");
  EXPECT_EQ(FindOrCreateDebugLog("hostlog"), a);
  EXPECT_NE(FindOrCreateDebugLog("otherlog"), a);
  ASSERT_TRUE(WriteNamedDebugLog("hostlog", "from host"));
  std::string text = ReadFile(std::string(GetDebugLogFolder()) + "hostlog" + Today() + ".txt");
  EXPECT_NE(text.find("from host\r\n"), std::string::npos);
}

// The data folder lies under the test home's Documents and may be opened only by its owner (mode
// 0700).
TEST(UserFolders, LiveUnderDocumentsAndExist) {
  std::string docs = talvo_test::TestHome() + "/Documents/";
  EXPECT_EQ(std::string(GetUserDataFolder()), docs + "ZarvikFiles/");
  EXPECT_EQ(std::string(GetDebugLogFolder()), docs + "ZarvikFiles/debuglogs/");
  EXPECT_TRUE(IsDirectory(GetDebugLogFolder()));
  struct stat status;
  ASSERT_EQ(stat(GetUserDataFolder(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);
}

TEST(UserFolders, PathHelpers) {
  char out[64];
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {{"D:\\", "D:\\"}, {"/", "/"}, {"  D:\\a\\  ", "D:\\a"}, {"/x/y/", "/x/y"}};
  for (const auto& row : rows) EXPECT_STREQ(NormalizeDirPath(row.in, out, sizeof out), row.want);

  std::string base = zv_test::MakeTempFolder("talvo-dirs");
  EXPECT_TRUE(IsDirectory(base.c_str()));
  EXPECT_TRUE(IsDirectory((base + "/").c_str()));
  std::ofstream(base + "/file") << "x";
  EXPECT_FALSE(IsDirectory((base + "/file").c_str()));
  EXPECT_FALSE(IsDirectory(nullptr));
  EXPECT_TRUE(CreateFoldersBelow((base + "/u/123/chatimg").c_str(), (base + "/").c_str()));
  EXPECT_TRUE(IsDirectory((base + "/u/123/chatimg").c_str()));
  zv_test::RemoveTree(base);

  // The extension runs from the last dot to the end, backslashes included, and keeps its case; no
  // dot or null gives "".
  EXPECT_STREQ(GetFileExt("a.b\\c", out, sizeof out), ".b\\c");
  EXPECT_STREQ(GetFileExt("photo.JPG", out, sizeof out), ".JPG");
  EXPECT_STREQ(GetFileExt("none", out, sizeof out), "");
  EXPECT_STREQ(GetFileExt(nullptr, out, sizeof out), "");
}

TEST(UserFolders, TimeAndNumberHelpers) {
  EXPECT_EQ(GetNumberField("2026-12-11 09:30:05", 6), 5);
  EXPECT_EQ(GetNumberField("2026-12-11 09:30:05", 7), 0);
  EXPECT_EQ(GetNumberField(nullptr, 1), 0);
  EXPECT_EQ(GetNumberField("x99999999999999999999999999999999999999 1", 2), 1);
  char text[20];
  EXPECT_STREQ(FormatTime64(0, text), "0000-00-00 00:00:00");
  int64_t t = ParseTimeText("2026-12-11 09:30:05");
  EXPECT_STREQ(FormatTime64(t, text), "2026-12-11 09:30:05");
  // Slashes and single-digit parts parse to the same time.
  EXPECT_EQ(ParseTimeText("2026/12/11 9:30:5"), t);
  EXPECT_EQ(ParseTimeText(nullptr), -1);
  {
    // A summer time in a zone with daylight saving reads as the clock shows
    // it (12:00 CEST is 10:00 UTC), and goes back to the same text.
    const char* old_tz = std::getenv("TZ");
    // The value is copied before setenv, because the pointer getenv returned may not stay valid
    // once TZ changes.
    const std::string saved = old_tz != nullptr ? old_tz : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const int64_t summer = ParseTimeText("2026-07-01 12:00:00");
    EXPECT_EQ(summer, 1782900000);
    EXPECT_STREQ(FormatTime64(summer, text), "2026-07-01 12:00:00");
    if (old_tz != nullptr) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // 4294967040 is 256 below 2^32, so a 256-tick wait from it ends exactly at the wrap to 0. Tick 0
  // does not yet count as elapsed; tick 1 does.
  EXPECT_FALSE(TickElapsedAt(4294967040u, 256, 0));
  EXPECT_TRUE(TickElapsedAt(4294967040u, 256, 1));

  std::u16string wide;
  // A three-byte UTF-8 sequence becomes one UTF-16 unit, and WideToUtf8 restores the same bytes.
  Utf8ToWide(wide, "\xE4\xB8\xAD" "a");
  EXPECT_EQ(wide, u"\u4E2Da");
  std::string back;
  WideToUtf8(back, wide);
  EXPECT_EQ(back, "\xE4\xB8\xAD" "a");
}

}  // namespace
}  // namespace talvo
