// Logging library: the line format field by field, number and text pieces,
// buffer limits, levels from the environment, daily file names, rolling,
// many threads at once, the asynchronous mode, FATAL and the console colours.
#include "common/logging.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/time_utils.h"
#include "support/fifo_reader.h"
#include "support/secret_forms.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

// Used to copy this process's environment into the children started by LevelIsSetBeforeMain.
extern char** environ;

namespace {

using zv_test::ReadFile;

// Hidden entries are skipped and the names sorted, so tests can compare whole vectors, and rolled
// files come in name order.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Lines including their '\n'.
std::vector<std::string> SplitLines(const std::string& text) {
  // Each piece keeps its '\n'; text without a final '\n' still yields its last piece, because end
  // is set to the last index. For example "a\nb" gives "a\n" and "b", and empty text gives no
  // lines.
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size() - 1;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// One field of the line at a time, each with its own pattern.
struct ParsedLine {
  // ok is set only when sequence, date-time, milliseconds and level all matched in order; error
  // then says which field failed.
  bool ok = false;
  std::string error;
  long sequence = 0;
  std::string date_time, millis, level, errno_part, rest;
};

ParsedLine ParseHeader(const std::string& line) {
  // Each pattern is matched with match_continuous at the front of the remaining text, and s is cut
  // after each match, so a field that is out of place fails even if it appears later in the line.
  static const std::regex kSequence(R"((\d+)\. )");
  static const std::regex kDateTime(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}))");
  // The fraction must have six digits whose first three are 0, and only the last three are kept.
  static const std::regex kMillis(R"(\.000(\d{3}) )");
  static const std::regex kLevel(R"((TRACE |DEBUG |INFO  |WARN  |ERROR |FATAL ))");
  static const std::regex kErrno(R"(\(errno=(-?\d+)\) )");
  ParsedLine p;
  std::smatch m;
  std::string s = line;
  auto take = [&](const std::regex& pattern, const char* field) -> std::string {
    // Once a field has failed, later fields are not tried and stay empty, so error names only the
    // first failure.
    if (!p.error.empty()) return "";
    if (!std::regex_search(s, m, pattern, std::regex_constants::match_continuous)) {
      p.error = std::string("field ") + field + " in: " + line;
      return "";
    }
    std::string first = m[1];
    s = m.suffix();
    return first;
  };
  std::string seq = take(kSequence, "sequence");
  p.date_time = take(kDateTime, "date and time");
  p.millis = take(kMillis, "milliseconds");
  p.level = take(kLevel, "level");
  if (p.error.empty()) {
    // The errno field is optional: a line without it still parses, with errno_part empty.
    if (std::regex_search(s, m, kErrno, std::regex_constants::match_continuous)) {
      p.errno_part = m[1];
      s = m.suffix();
    }
    p.rest = s;
    // seq matched \d+, so stol gets digits only.
    p.sequence = std::stol(seq);
    p.ok = true;
  }
  return p;
}

time_t ParseLocal(const std::string& text) {
  struct tm tm = {};
  // tm_isdst of -1 lets mktime pick daylight time itself, so the local text turns back into a
  // time_t that can be compared with time(nullptr).
  strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// SetUp lowers the level to TRACE so every statement is written; TearDown uninstalls the sink
// before deleting it, so no statement can reach a freed LogFile.
class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.path().empty());
    dir_ = temp_.path() + "/";
    common::SetLogLevel(common::kLogTrace);
  }
  void TearDown() override {
    common::SetLogFile(nullptr);
    delete file_;
    file_ = nullptr;
  }
  void Install(int roll_size = 0, const char* base = "unit") {
    // file_ is owned by the fixture and freed in TearDown; tests that delete it earlier must null
    // it.
    file_ = new common::LogFile(dir_.c_str(), base, roll_size);
    common::SetLogFile(file_);
  }
  std::string TodayFile(const char* base = "unit") const {
    // The day's name is directory, base, yyyymmdd, then ".txt".
    return dir_ + base + std::to_string(common::TodayAsYmd()) + ".txt";
  }

  test_support::TempDir temp_{"logging_test"};
  // dir_ has a trailing '/' so file names can be appended directly.
  std::string dir_;  // temp_ with a trailing '/'
  common::LogFile* file_ = nullptr;
};

struct Shape {
  int Emit(const char* text) {
    // The line number is taken one line above the statement, so it matches the file:line trailer
    // of the DEBUG line.
    int line = __LINE__ + 1;
    ZLOG_DEBUG << text << ' ' << 42;
    return line;
  }
};

TEST_F(LoggingTest, LineFieldByField) {
  Install();
  time_t before = time(nullptr);
  int line1 = Shape().Emit("hello");
  int line2 = __LINE__ + 1;
  // ZLOG_NAMED puts the given name where the function name would go.
  ZLOG_NAMED(common::kLogWarn, "isXP") << "osversion=" << 5;
  errno = 13;
  int line3 = __LINE__ + 1;
  ZLOG_ERRNO << "open failed";
  EXPECT_EQ(13, errno);  // logging leaves errno as it was
  errno = 0;
  int line4 = __LINE__ + 1;
  // With errno 0 the ERROR line has no errno field.
  ZLOG_ERRNO << "no error";
  int line5 = __LINE__ + 1;
  ZLOG_LEVEL(common::kLogInfo) << "plain";
  int line6 = __LINE__ + 1;
  // A record made from only file and line logs at INFO with no name field.
  common::LogRecord(ZLOG_SOURCE_FILE, __LINE__).stream() << "two arguments";
  time_t after = time(nullptr);

  std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(6u, lines.size());
  const struct {
    const char* level;
    const char* errno_part;
    std::string rest;
  } expect[] = {
      {"DEBUG ", "", "Shape::Emit hello 42 - logging_test.cpp:" + std::to_string(line1) + "\n"},
      {"WARN  ", "", "isXP osversion=5 - logging_test.cpp:" + std::to_string(line2) + "\n"},
      {"ERROR ", "13", "open failed - logging_test.cpp:" + std::to_string(line3) + "\n"},
      {"ERROR ", "", "no error - logging_test.cpp:" + std::to_string(line4) + "\n"},
      {"INFO  ", "", "plain - logging_test.cpp:" + std::to_string(line5) + "\n"},
      {"INFO  ", "", "two arguments - logging_test.cpp:" + std::to_string(line6) + "\n"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    ParsedLine p = ParseHeader(lines[i]);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(static_cast<long>(i + 1), p.sequence);  // restarts at 1 per LogFile
    time_t t = ParseLocal(p.date_time);
    // The line's second must fall between the times taken before and after the statements.
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
    EXPECT_EQ(expect[i].level, p.level);
    EXPECT_EQ(expect[i].errno_part, p.errno_part);
    EXPECT_EQ(expect[i].rest, p.rest);
  }
}

TEST_F(LoggingTest, ThreadTag) {
  Install();
  std::thread([] {
    // The tag belongs to the calling thread only; the main thread's line below has none.
    common::SetLogThreadTag("upload");
    ZLOG_NAMED(common::kLogInfo, "F") << "tagged";
    common::SetLogThreadTag(std::string(100, 'k').c_str());  // kept to 31 bytes
    ZLOG_NAMED(common::kLogInfo, "F") << "long";
    // A null tag removes it, so the third line parses without a tag field.
    common::SetLogThreadTag(nullptr);
    ZLOG_NAMED(common::kLogInfo, "F") << "cleared";
  }).join();
  ZLOG_NAMED(common::kLogInfo, "F") << "other thread";
  std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(4u, lines.size());
  std::regex tagged(R"(\d+\. \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.000\d{3} \(upload\) INFO  F tagged - .*\n)");
  EXPECT_TRUE(std::regex_match(lines[0], tagged)) << lines[0];
  EXPECT_NE(std::string::npos, lines[1].find(" (" + std::string(31, 'k') + ") INFO  F long"));
  EXPECT_TRUE(ParseHeader(lines[2]).ok) << lines[2];
  EXPECT_TRUE(ParseHeader(lines[3]).ok) << lines[3];
}

TEST_F(LoggingTest, LevelNamesAndFiltering) {
  Install();
  const char* names[] = {"TRACE ", "DEBUG ", "INFO  ", "WARN  ", "ERROR "};
  // Levels 0 to 4 map to the names TRACE, DEBUG, INFO, WARN and ERROR, each padded to six
  // characters.
  for (int level = 0; level < 5; ++level) ZLOG_NAMED(level, "f") << "x";
  common::SetLogLevel(common::kLogWarn);
  int built = 0;
  auto count = [&] { return ++built; };
  ZLOG_DEBUG << count();
  ZLOG_INFO << count();
  ZLOG_WARN << count();
  EXPECT_EQ(1, built);  // statements below the level build nothing
  std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(6u, lines.size());
  for (int level = 0; level < 5; ++level) EXPECT_EQ(names[level], ParseHeader(lines[level]).level);
  EXPECT_EQ("WARN  ", ParseHeader(lines[5]).level);
  // Level 5 is FATAL; it is not logged here because a FATAL statement ends the process.
  EXPECT_STREQ("FATAL ", common::LogLevelName(5));
}

TEST(LogLineBufferTest, Pieces) {
  const unsigned char uc[] = "bytes";
  struct Row {
    std::function<void(common::LogLineBuffer&)> put;
    std::string text;
  };
  const Row rows[] = {
      {[](auto& b) { b << true << false; }, "10"},
      {[](auto& b) { b << static_cast<short>(-32768); }, "-32768"},
      {[](auto& b) { b << INT_MIN << ' ' << INT_MAX; }, "-2147483648 2147483647"},
      {[](auto& b) { b << INT64_MIN; }, "-9223372036854775808"},
      {[](auto& b) { b << UINT64_MAX; }, "18446744073709551615"},
      {[](auto& b) { b << 0u << ' ' << static_cast<unsigned short>(65535) << ' ' << UINT32_MAX; }, "0 65535 4294967295"},
      {[](auto& b) { b << reinterpret_cast<const void*>(0xABC01); }, "0xABC01"},
      {[](auto& b) { b << static_cast<const void*>(nullptr); }, "0x0"},
      {[](auto& b) { b << 1.5 << ' ' << (0.1 + 0.2) << ' ' << 1e300 << ' ' << 2.5f; }, "1.5 0.3 1e+300 2.5"},
      {[](auto& b) { b << 'c'; }, "c"},
      {[](auto& b) { b << static_cast<const char*>(nullptr); }, "(null)"},
      {[&](auto& b) { b << uc; }, "bytes"},
      {[](auto& b) { b << std::string("str") << std::string_view("view"); }, "strview"},
      {[](auto& b) { b.Append("abcdef", 3); }, "abc"},
      {[](auto& b) { b << common::LogSourceFile("/a/b\\c/file.cpp"); }, "file.cpp"},
      {[](auto& b) { b << common::LogSourceFile("c:\\src\\win.cpp"); }, "win.cpp"},
      {[](auto& b) { b << common::LogSourceFile("plain.cpp"); }, "plain.cpp"},
  };
  for (const Row& row : rows) {
    common::LogLineBuffer b;
    row.put(b);
    EXPECT_EQ(row.text, std::string(b.data(), b.length()));
    // Every piece leaves a terminating zero after the data.
    EXPECT_EQ(0, b.data()[b.length()]);
  }
  common::LogLineBuffer other;
  other << "inner";
  common::LogLineBuffer outer;
  // Streaming one buffer into another appends its text.
  outer << "<" << other << ">";
  EXPECT_STREQ("<inner>", outer.data());
}

TEST(LogLineBufferTest, PiecesThatDoNotFitAreDroppedWhole) {
  common::LogLineBuffer b;
  std::string big(5000, 'x');
  // The 5000-byte piece cannot fit, so it is dropped as a whole and the later "tail" still goes
  // in.
  b << "head" << big << "tail";
  EXPECT_STREQ("headtail", b.data());
  // A text without terminator is not read past what could ever fit.
  auto raw = std::make_unique<char[]>(common::LogLineBuffer::kSize);
  std::memset(raw.get(), 'r', common::LogLineBuffer::kSize);
  // kSize bytes without a terminator could never fit, so the piece is dropped and no byte past
  // kSize is read.
  b << static_cast<const char*>(raw.get()) << "!";
  EXPECT_STREQ("headtail!", b.data());
  // A null pointer or a negative length appends nothing; Append returns the buffer, so calls
  // chain.
  b.Append(nullptr, 5).Append("x", -1);
  EXPECT_STREQ("headtail!", b.data());

  // 20 bytes free: a number is dropped, a 10-byte text still fits.
  common::LogLineBuffer c;
  // kSize - 20 bytes of 'y' leave avail at 20.
  c << std::string(common::LogLineBuffer::kSize - 20, 'y');
  ASSERT_EQ(20, c.avail());
  // The number, the double and the pointer are all dropped with 20 bytes free, even the one-digit
  // 7, so each number piece needs more room than it finally takes.
  c << 7 << 1.0 << static_cast<const void*>(&c);
  EXPECT_EQ(20, c.avail());
  c << "0123456789";
  EXPECT_EQ(10, c.avail());
  // A piece that would leave no room for the terminator is dropped.
  c << std::string(10, 'z');
  EXPECT_EQ(10, c.avail());
  c << std::string(9, 'z');
  EXPECT_EQ(1, c.avail());
}

TEST_F(LoggingTest, FullLineStillEndsWithLineBreak) {
  // Each record is filled until only 1, 2, 4 or 20 bytes remain, too few for the " - file:line"
  // trailer, yet every line still ends with '\n', stays within 4000 bytes and parses.
  Install();
  // Fill the line so that 1, 2, 4 and 20 bytes are left for the trailer.
  for (int left : {1, 2, 4, 20}) {
    common::LogRecord record(ZLOG_SOURCE_FILE, __LINE__, common::kLogInfo, "Fill");
    record.stream() << std::string(static_cast<size_t>(record.stream().avail() - left), 'a');
  }
  std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(4u, lines.size());
  for (const std::string& l : lines) {
    EXPECT_EQ('\n', l.back());
    EXPECT_LE(l.size(), 4000u);
    EXPECT_TRUE(ParseHeader(l).ok);
  }
  // With 1 byte left the line comes out at exactly 4000 bytes, the line limit.
  EXPECT_EQ(4000u, lines[0].size());
}

// ---- Level from the environment ----

TEST(LogLevelEnvTest, InitLogLevelFromEnv) {
  // Neither variable set gives 2; LOGFILE_TRACE present, even empty, gives 0 and wins over
  // LOGFILE_DEBUG; LOGFILE_DEBUG present, even empty or "0", gives 1.
  struct Row {
    const char* trace;  // null: unset
    const char* debug;
    int expect;
  } rows[] = {{nullptr, nullptr, 2}, {"", nullptr, 0}, {nullptr, "", 1}, {"1", "1", 0}, {nullptr, "0", 1}};
  for (const Row& row : rows) {
    row.trace ? setenv("LOGFILE_TRACE", row.trace, 1) : unsetenv("LOGFILE_TRACE");
    row.debug ? setenv("LOGFILE_DEBUG", row.debug, 1) : unsetenv("LOGFILE_DEBUG");
    // The level comes from whether a variable is present, not from its value, as the "0" row
    // shows.
    EXPECT_EQ(row.expect, common::InitLogLevelFromEnv());
  }
  unsetenv("LOGFILE_TRACE");
  unsetenv("LOGFILE_DEBUG");
}

// Run in a child process: the level set before main from the environment.
TEST(LogLevelEnvTest, StartupLevelProbe) {
  const char* expect = std::getenv("ZV_EXPECT_STARTUP_LEVEL");
  // Without the variable this is a normal run, where there is nothing to compare.
  if (expect == nullptr) GTEST_SKIP() << "only run as a child";
  // The child compares the level it started with, before any test code set one, to the level the
  // parent expects.
  EXPECT_EQ(std::atoi(expect), common::GetLogLevel());
}

TEST(LogLevelEnvTest, LevelIsSetBeforeMain) {
  struct Row {
    std::vector<std::string> env;
    int expect;
  } rows[] = {{{}, 2}, {{"LOGFILE_TRACE="}, 0}, {{"LOGFILE_DEBUG=1"}, 1}, {{"LOGFILE_DEBUG=", "LOGFILE_TRACE="}, 0}};
  for (const Row& row : rows) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::strncmp(*e, "LOGFILE_", 8) != 0 && std::strncmp(*e, "GTEST_", 6) != 0) env.push_back(*e);
    for (const auto& e : row.env) env.push_back(e);
    env.push_back("ZV_EXPECT_STARTUP_LEVEL=" + std::to_string(row.expect));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter = "--gtest_filter=LogLevelEnvTest.StartupLevelProbe";
    std::string brief = "--gtest_brief=1";
    char* argv[] = {self.data(), filter.data(), brief.data(), nullptr};
    pid_t pid = 0;
    // The child runs this binary filtered to StartupLevelProbe; exit status 0 means its EXPECT_EQ
    // held.
    ASSERT_EQ(0, posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "expected level " << row.expect;
  }
}

// ---- Files ----

TEST_F(LoggingTest, DailyFileNames) {
  // The directory gets a trailing '/', and a day's file is directory, base, yyyymmdd and ".txt".
  common::LogFile a((dir_ + "logs").c_str(), "recordcourse_a", 0);
  EXPECT_EQ(dir_ + "logs/", a.directory());
  EXPECT_EQ(dir_ + "logs/recordcourse_a20261212.txt", common::MakeLogFileName(a, 20261212, false));
  // A rolled name adds one to six digits before ".txt".
  std::string rolled = common::MakeLogFileName(a, 20270101, true);
  EXPECT_TRUE(std::regex_match(rolled, std::regex(".*/logs/recordcourse_a20270101\\.\\d{1,6}\\.txt")))
      << rolled;

  // A directory written with backslashes is joined with a backslash.
  common::LogFile win("c:\\tovira\\logfile", "update", 0);
  EXPECT_EQ("c:\\tovira\\logfile\\update20261212.txt", common::MakeLogFileName(win, 20261212, false));
  // A null directory gives an empty directory string.
  common::LogFile empty(nullptr, "zentor_app", 0);
  EXPECT_EQ("", empty.directory());

  // The day's file is the one the lines go to.
  Install(0, "zentor_app");
  ZLOG_INFO << "one";
  // After one line only the day's file exists, and it is the current file.
  EXPECT_EQ(std::vector<std::string>{"zentor_app" + std::to_string(common::TodayAsYmd()) + ".txt"}, ListDir(dir_));
  EXPECT_EQ(TodayFile("zentor_app"), file_->current_file_name());
}

// The day's file follows the local date of each line: switching the time zone
// from UTC+14 to UTC-12 (26 hours apart) moves the local date back a day or
// two, as midnight moves it on.
TEST_F(LoggingTest, NewDayStartsANewFile) {
  const char* saved = std::getenv("TZ");
  std::string saved_tz = saved != nullptr ? saved : "";
  Install();
  // POSIX TZ strings give the offset west of UTC, so "<+14>-14" is UTC+14 and "<-12>+12" is
  // UTC-12.
  setenv("TZ", "<+14>-14", 1);
  tzset();
  // The day is read right after each zone change, so it matches the day the next line is written
  // under.
  int east_day = common::TodayAsYmd();
  ZLOG_INFO << "east";
  setenv("TZ", "<-12>+12", 1);
  tzset();
  int west_day = common::TodayAsYmd();
  ZLOG_INFO << "west";
  ZLOG_INFO << "west again";
  // The saved zone is restored, or TZ is unset if it was not set before, so later tests see the
  // usual local time.
  saved != nullptr ? setenv("TZ", saved_tz.c_str(), 1) : unsetenv("TZ");
  tzset();

  ASSERT_NE(east_day, west_day);
  std::string east = dir_ + "unit" + std::to_string(east_day) + ".txt";
  std::string west = dir_ + "unit" + std::to_string(west_day) + ".txt";
  // Each local date got its own file, with no third file, even though both lines were written
  // through the same LogFile.
  EXPECT_EQ(2u, ListDir(dir_).size());
  std::vector<std::string> east_lines = SplitLines(ReadFile(east));
  std::vector<std::string> west_lines = SplitLines(ReadFile(west));
  ASSERT_EQ(1u, east_lines.size());
  ASSERT_EQ(2u, west_lines.size());
  EXPECT_NE(std::string::npos, east_lines[0].find("east - "));
  EXPECT_NE(std::string::npos, west_lines[1].find("west again - "));
  // The current file follows the date of the latest line.
  EXPECT_EQ(west, file_->current_file_name());
}

// A new LogFile for the same day appends to the existing file rather than truncating it, and its
// numbering starts again at 1.
TEST_F(LoggingTest, RestartAppendsAndRenumbers) {
  Install();
  ZLOG_INFO << "first run";
  common::SetLogFile(nullptr);
  delete file_;
  Install();
  ZLOG_INFO << "second run";
  std::vector<std::string> lines = SplitLines(ReadFile(TodayFile()));
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ(1, ParseHeader(lines[0]).sequence);
  EXPECT_EQ(1, ParseHeader(lines[1]).sequence);
  EXPECT_NE(std::string::npos, lines[1].find("second run"));
}

TEST_F(LoggingTest, FixedPathAndNoTarget) {
  std::string fixed = dir_ + "fixed.log";
  // With a full file name and roll size 0 the lines go to that path, with no date added to the
  // name.
  file_ = new common::LogFile(fixed.c_str(), 0);
  common::SetLogFile(file_);
  ZLOG_INFO << "to the fixed file";
  EXPECT_EQ(1u, SplitLines(ReadFile(fixed)).size());

  // An empty directory gives a sink that writes nothing to disk, so only fixed.log exists
  // afterwards.
  common::LogFile nowhere("", "base", 0);
  common::SetLogFile(&nowhere);
  ZLOG_INFO << "goes nowhere";
  common::SetLogFile(file_);
  EXPECT_EQ(std::vector<std::string>{"fixed.log"}, ListDir(dir_));
}

// Each roll names its file by the time of day. The time zone moves the local
// time a minute on before every line (around noon, so the day stays), so every
// roll gets a name of its own and each file can be checked whole.
TEST_F(LoggingTest, RollingStartsANewFileAfterTheLineThatCrossed) {
  const char* saved = std::getenv("TZ");
  std::string saved_tz = saved != nullptr ? saved : "";
  time_t now = time(nullptr);
  // base puts the current moment at about local noon. For example, at 01:00 UTC now % 86400 is
  // 3600, so base is 39600 and local time is UTC+11 at 12:00.
  long base = 12 * 3600 - static_cast<long>(now % 86400);  // local = UTC + base: about noon
  auto set_zone = [](long offset) {
    long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[32];
    // The offset is written with its sign turned round, as POSIX TZ needs: 39600 becomes
    // "<ZZZ>-11:00".
    std::snprintf(zone, sizeof zone, "<ZZZ>%c%02ld:%02ld", offset >= 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
    setenv("TZ", zone, 1);
    tzset();
  };
  Install(1000);
  constexpr int kLines = 40;
  for (int i = 0; i < kLines; ++i) {
    // Moving the zone one minute per line gives each rolled file a different hh:mm in its name, so
    // no roll reuses a name.
    set_zone(base + i * 60);
    // Each line holds over 80 bytes of body, so 40 lines cross the 1000-byte roll size several
    // times.
    ZLOG_LEVEL(common::kLogInfo) << std::string(80, 'r') << i;
  }
  saved != nullptr ? setenv("TZ", saved_tz.c_str(), 1) : unsetenv("TZ");
  tzset();

  std::vector<std::string> files = ListDir(dir_);  // hhmmss around noon: sorted by time
  ASSERT_GE(files.size(), 3u);
  size_t total = 0;
  for (size_t f = 0; f < files.size(); ++f) {
    SCOPED_TRACE(files[f]);
    EXPECT_TRUE(std::regex_match(files[f], std::regex("unit\\d{8}\\.1[12]\\d{4}\\.txt")));
    std::string text = ReadFile(dir_ + files[f]);
    std::vector<std::string> lines = SplitLines(text);
    ASSERT_FALSE(lines.empty());
    total += lines.size();
    // The file stayed within the roll size until its last line.
    EXPECT_LE(text.size() - lines.back().size(), 1000u);
    if (f + 1 < files.size()) {
      EXPECT_GT(text.size(), 1000u);
    }
  }
  // Across all files, no line was lost or repeated.
  EXPECT_EQ(static_cast<size_t>(kLines), total);
}

TEST_F(LoggingTest, OpenFailureIsReportedAndRetried) {
  std::string missing = dir_ + "no/such/folder";
  file_ = new common::LogFile(missing.c_str(), "unit", 0);
  common::SetLogFile(file_);
  testing::internal::CaptureStdout();
  ZLOG_INFO << "lost";
  std::string out = testing::internal::GetCapturedStdout();
  // A failed open reports the intended file name on the console, and that line is lost.
  EXPECT_NE(std::string::npos, out.find("Open Log File Fail, filename=" + missing + "/unit")) << out;
  // Once the folder exists, the next line opens the file, so the open is tried again on each line.
  ASSERT_EQ(0, system(("mkdir -p '" + missing + "'").c_str()));
  ZLOG_INFO << "kept";
  std::vector<std::string> lines =
      SplitLines(ReadFile(missing + "/unit" + std::to_string(common::TodayAsYmd()) + ".txt"));
  ASSERT_EQ(1u, lines.size());
  EXPECT_NE(std::string::npos, lines[0].find("kept"));
}

// A FIFO in the day's file's place would hold every line until a reader came:
// it is no log file, and the line only reaches the console.
TEST_F(LoggingTest, AFifoInTheLogFilesPlaceIsNotWaitedFor) {
  Install();
  // The FIFO takes the path of the day's file before the first line opens it.
  test_support::Fifo fifo(TodayFile());
  ASSERT_TRUE(fifo.ok());
  testing::internal::CaptureStdout();
  // The statement must return although no reader ever opens the FIFO, and the open failure is
  // reported on the console as for a missing folder.
  EXPECT_TRUE(test_support::EndsWithin([] { ZLOG_INFO << "not for a fifo"; }, {&fifo}));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("Open Log File Fail, filename=" + TodayFile())) << out;
}

TEST_F(LoggingTest, DestroyedSinkUninstallsItself) {
  Install();
  // Install registered file_ as the global sink.
  EXPECT_EQ(file_, common::GetLogFile());
  delete file_;
  file_ = nullptr;
  // Deleting the LogFile clears the global sink itself.
  EXPECT_EQ(nullptr, common::GetLogFile());
  testing::internal::CaptureStdout();
  ZLOG_INFO << "after";
  std::string out = testing::internal::GetCapturedStdout();
  // With no sink, a line starts with "no log file " on the console.
  EXPECT_EQ(0u, out.find("no log file \n"));
}

// ---- Many threads ----

void CheckConcurrentLines(const std::string& text, int threads, int per_thread) {
  std::vector<std::string> lines = SplitLines(text);
  // Every line must come out whole and parse, with the expected total count.
  ASSERT_EQ(static_cast<size_t>(threads * per_thread), lines.size());
  std::set<long> sequences;
  std::map<int, int> next;  // thread -> next index expected
  std::regex body(R"(Worker t=(\d+) i=(\d+) x+ - logging_test\.cpp:\d+\n)");
  for (const std::string& l : lines) {
    ParsedLine p = ParseHeader(l);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(sequences.insert(p.sequence).second) << "duplicate " << p.sequence;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(p.rest, m, body)) << l;
    int t = std::stoi(m[1]), i = std::stoi(m[2]);
    // Each thread's lines keep the order in which that thread wrote them, even though threads
    // interleave.
    EXPECT_EQ(next[t], i) << "thread " << t;  // each thread's lines in order
    next[t] = i + 1;
  }
  // Unique sequences, n lines, a smallest of 1 and a largest of n together show the numbers are
  // exactly 1 to n: for 8 threads of 500 lines, 1 to 4000.
  EXPECT_EQ(1, *sequences.begin());
  EXPECT_EQ(threads * per_thread, *sequences.rbegin());
}

void RunWorkers(int threads, int per_thread) {
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([t, per_thread] {
      for (int i = 0; i < per_thread; ++i)
        ZLOG_NAMED(common::kLogDebug, "Worker") << "t=" << t << " i=" << i << ' ' << std::string(t * 10 + 5, 'x');
    });
  for (auto& w : workers) w.join();
}

TEST_F(LoggingTest, ManyThreadsWholeLinesUniqueSequence) {
  Install();
  // stdout is captured and dropped so whatever the workers print stays out of the test's own
  // output.
  testing::internal::CaptureStdout();
  RunWorkers(8, 500);
  testing::internal::GetCapturedStdout();
  CheckConcurrentLines(ReadFile(TodayFile()), 8, 500);
}

TEST_F(LoggingTest, ManyThreadsWithFlushThread) {
  Install();
  file_->StartAsync(2 << 20, 1);  // below 4 MiB: every line wakes the flush thread
  testing::internal::CaptureStdout();
  RunWorkers(8, 500);
  // Stopping joins the flush thread, so the file is complete before it is read.
  file_->StopAsync();  // joins the flush thread after its last pass
  testing::internal::GetCapturedStdout();
  CheckConcurrentLines(ReadFile(TodayFile()), 8, 500);
}

// ---- Asynchronous mode ----

TEST_F(LoggingTest, AsyncBuffersAndThreshold) {
  Install();
  // A 20 MiB request gives a 10 MiB buffer and a wake threshold 4 MiB below it.
  file_->StartAsync(20u << 20, 60);
  EXPECT_EQ(10u << 20, file_->buffer_capacity());
  EXPECT_EQ(6u << 20, file_->wake_threshold());
  // A second StartAsync while asynchronous mode is on changes nothing.
  file_->StartAsync(1000, 60);  // already on: no effect
  EXPECT_EQ(10u << 20, file_->buffer_capacity());
  file_->StopAsync();
  // StopAsync releases the buffer, so its capacity reads 0.
  EXPECT_EQ(0u, file_->buffer_capacity());

  file_->StartAsync(1000, 60);
  EXPECT_EQ(1000u - 0x400000u, file_->wake_threshold());  // wraps: every line wakes
  testing::internal::CaptureStdout();
  ZLOG_INFO << "buffered";
  // Flush writes the buffered line to the file; the flush thread announces its pass on the
  // console.
  file_->Flush();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("FlushThread FlushData"));
  EXPECT_EQ(1u, SplitLines(ReadFile(TodayFile())).size());

  testing::internal::CaptureStdout();
  // The 1200-byte line exceeds the 1000-byte buffer, so it is reported on the console and never
  // written: the file still holds one line after StopAsync.
  ZLOG_INFO << std::string(1200, 'o');  // larger than the buffer
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, out.find("LogFile Buffer Oversize:")) << out;
  file_->StopAsync();
  EXPECT_EQ(1u, SplitLines(ReadFile(TodayFile())).size());
}

TEST_F(LoggingTest, DestructorStopsFlushThreadAndWritesEverything) {
  Install();
  // With a 3600-second interval no timed flush runs during the test, so only the destructor can
  // write the 100 lines.
  file_->StartAsync(1 << 20, 3600);
  for (int i = 0; i < 100; ++i) ZLOG_TRACE << "line " << i;
  // The sink is uninstalled before the delete, so no statement can reach the LogFile while it is
  // being destroyed.
  common::SetLogFile(nullptr);
  testing::internal::CaptureStdout();
  delete file_;
  file_ = nullptr;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(100u, SplitLines(ReadFile(TodayFile())).size());
}

// ---- LogPrintf ----

TEST_F(LoggingTest, LogPrintfLines) {
  Install();
  ZLOG_INFO << "record";
  testing::internal::CaptureStdout();
  // LogPrintf writes whatever the level is set to.
  common::SetLogLevel(common::kLogFatal);  // not consulted
  common::LogPrintf("value=%d text=%s", 17, "abc");
  common::LogPrintf("%s", std::string(5000, 'p').c_str());
  std::string out = testing::internal::GetCapturedStdout();
  std::string text = ReadFile(TodayFile());
  // The first line is the ZLOG_INFO record; LogPrintf numbering carries on from it with 2 and 3.
  size_t first_end = text.find('\n') + 1;
  std::string rest = text.substr(first_end);
  // LogPrintf lines use two spaces around a date-time without milliseconds and end in CR LF, and
  // they are echoed to the console as well.
  std::regex line1(R"(2\.  \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}  value=17 text=abc\r\n)");
  size_t end1 = rest.find("\r\n") + 2;
  EXPECT_TRUE(std::regex_match(rest.substr(0, end1), line1)) << rest.substr(0, end1);
  std::string line2 = rest.substr(end1);
  EXPECT_EQ(0u, line2.find("3.  "));
  EXPECT_EQ("\r\n", line2.substr(line2.size() - 2));
  EXPECT_EQ(3995u, line2.size());  // cut at 3994 bytes, then CR LF
  EXPECT_NE(std::string::npos, out.find("value=17 text=abc\r\n"));
}

// ---- FATAL ----

TEST_F(LoggingTest, FatalWritesTheLineThenEnds) {
  Install();
  std::string echo = dir_ + "stdout.txt";
  // The child sends stdout to a file without buffering, so any echo of the FATAL line would be in
  // the file when the process ends.
  EXPECT_DEATH(
      {
        // Unbuffered, so that an echo of the FATAL line would be seen.
        if (std::freopen(echo.c_str(), "w", stdout) == nullptr) std::_Exit(3);
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        common::PrintColored(common::kLogInfo, "echo-works\n");
        // Other threads keep writing while the FATAL line ends the process.
        std::vector<std::thread> writers;
        for (int t = 0; t < 4; ++t)
          writers.emplace_back([] {
            // The writers never stop; the process ends only through the FATAL line.
            for (;;) ZLOG_NAMED(common::kLogInfo, "Busy") << "still writing";
          });
        ZLOG_NAMED(common::kLogFatal, "Main") << "fatal-marker";
        for (auto& w : writers) w.join();
      },
      "");
  std::string text = ReadFile(TodayFile());
  size_t at = text.find("FATAL Main fatal-marker - logging_test.cpp:");
  ASSERT_NE(std::string::npos, at);
  EXPECT_NE(std::string::npos, text.find('\n', at));
  // Lines from the busy threads and the FATAL line all parse, so none were cut off when the
  // process ended.
  for (const std::string& l : SplitLines(text)) EXPECT_TRUE(ParseHeader(l).ok) << l;
  // Written to the file, never echoed to the console.
  EXPECT_NE(std::string::npos, ReadFile(echo).find("echo-works"));
  EXPECT_EQ(std::string::npos, ReadFile(echo).find("fatal-marker"));
}

// Set before EXPECT_EXIT starts the child, so the child sees the same pointer.
common::LogFile* g_expected_sink = nullptr;
// The handler exits with 42 only if the sink is still installed when SIGABRT arrives, and 43
// otherwise.
void ExitWithSinkState(int) { _exit(common::GetLogFile() == g_expected_sink ? 42 : 43); }

// Other threads may be inside Append when the FATAL line ends the process,
// so the sink is neither freed nor uninstalled on the way to abort().
TEST_F(LoggingTest, FatalKeepsTheSinkForOtherThreads) {
  Install();
  g_expected_sink = file_;
  EXPECT_EXIT(
      {
        std::signal(SIGABRT, ExitWithSinkState);
        ZLOG_FATAL << "end";
      },
      testing::ExitedWithCode(42), "");
}

TEST_F(LoggingTest, FatalWithFlushThreadStillReachesTheFile) {
  Install();
  EXPECT_DEATH(
      {
        file_->StartAsync(1 << 20, 3600);
        ZLOG_INFO << "before";
        errno = 28;
        ZLOG_ERRNO_FATAL << "async-fatal";
      },
      "");
  std::string text = ReadFile(TodayFile());
  EXPECT_NE(std::string::npos, text.find("INFO  "));
  // The FATAL line carries its errno field, and the earlier buffered INFO line is written too, so
  // FATAL writes out the buffer before the process ends.
  EXPECT_NE(std::string::npos, text.find("FATAL (errno=28) async-fatal"));
  EXPECT_NE(std::string::npos, text.find("async-fatal - logging_test.cpp:"));
}

TEST_F(LoggingTest, FatalWithoutSinkIsEchoedAndGoesOn) {
  testing::internal::CaptureStdout();
  // Without a sink a FATAL line goes to the console and the process carries on.
  ZLOG_NAMED(common::kLogFatal, "NoSink") << "survives";
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, out.find("no log file \n"));
  EXPECT_NE(std::string::npos, out.find("FATAL NoSink survives - "));
}

// ---- Console colours on a terminal ----

// Each secret form through each writer of the library: a statement at
// every level, LogPrintf, the coloured console print and a line handed to
// the file directly. Neither the file nor the console holds a secret, and
// the lines keep their frame.
TEST_F(LoggingTest, NoWriterLetsASecretThrough) {
  Install();
  testing::internal::CaptureStdout();
  for (const std::string& form : zv_test::SecretForms()) {
    // Every level from TRACE to ERROR, then ZLOG_ERRNO, LogPrintf and a direct Append: eight file
    // lines for each form, as the final count checks.
    for (int level = common::kLogTrace; level <= common::kLogError; ++level)
      ZLOG_NAMED(level, "Unit::Secrets") << "form " << form;
    ZLOG_ERRNO << "form " << form;
    common::LogPrintf("form %s", form.c_str());
    // Both coloured prints reach only the console.
    common::PrintColored(common::kLogInfo, form.c_str());
    common::PrintColoredF(common::kLogWarn, "form %s\n", form.c_str());
    const std::string line = "direct " + form + "\n";
    // Append takes a finished line with its own '\n', its length and a level.
    file_->Append(line.data(), static_cast<int>(line.size()), common::kLogInfo);
  }
  const std::string console = testing::internal::GetCapturedStdout();
  const std::string file = ReadFile(TodayFile());
  for (const std::string& text : {file, console}) {
    EXPECT_EQ(text.find(zv_test::kSecretMarker), std::string::npos) << text;
    // A hidden value shows as stars followed by a number in parentheses, and the line keeps its "
    // - file:line" trailer.
    EXPECT_NE(text.find("Authorization: ****(17) - logging_test.cpp:"), std::string::npos) << text;
    // LogPrintf output keeps its CR LF ending after hiding.
    EXPECT_NE(text.find("form {\"token\" : \"****(10)\", \"id\":7}\r\n"), std::string::npos) << text;
  }
  EXPECT_EQ(SplitLines(file).size(), zv_test::SecretForms().size() * 8);
}

TEST(ConsoleTest, ColoursOnATerminalResetToDefault) {
  int master = -1;
  // forkpty gives the child a terminal as stdout, so colour escapes are written.
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    // Levels 0 and 1 share white (37); INFO is green (32), WARN yellow (33), ERROR red (31) and
    // FATAL black on red (30;41). Each print ends with the reset \033[0m.
    for (int level = 0; level <= 5; ++level) common::PrintColored(level, "x");
    common::PrintColoredF(4, "%d", 12);
    std::fflush(stdout);
    _exit(0);
  }
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(master);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(
      "\033[37mx\033[0m\033[37mx\033[0m\033[32mx\033[0m\033[33mx\033[0m\033[31mx\033[0m\033[30;41mx\033[0m"
      "\033[31m12\033[0m",
      out);
}

// Output of a process on a terminal taken elsewhere while it runs (and given
// back) gets escapes only while it reaches the terminal.
TEST(ConsoleTest, OutputTakenFromTheTerminalLosesTheEscapesMeanwhile) {
  int taken[2];
  ASSERT_EQ(0, pipe(taken));
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_NE(-1, pid);
  if (pid == 0) {
    close(taken[0]);
    common::PrintColored(4, "a");
    std::fflush(stdout);
    // The terminal is kept in a spare descriptor so stdout can be switched back to it later.
    int terminal = dup(STDOUT_FILENO);
    dup2(taken[1], STDOUT_FILENO);
    // While stdout is the pipe, neither print gets escapes; LogPrintf without a sink first prints
    // "no log file ".
    common::PrintColored(4, "b");
    common::LogPrintf("c");
    std::fflush(stdout);
    dup2(terminal, STDOUT_FILENO);
    // Back on the terminal the escapes return, so whether stdout is a terminal is checked on each
    // print, not once at startup.
    common::PrintColored(2, "d");
    std::fflush(stdout);
    _exit(0);
  }
  close(taken[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(master);
  std::string elsewhere;
  while ((n = read(taken[0], buf, sizeof buf)) > 0) elsewhere.append(buf, static_cast<size_t>(n));
  close(taken[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ("\033[31ma\033[0m\033[32md\033[0m", out);
  EXPECT_EQ(0u, elsewhere.find("bno log file \n")) << elsewhere;
  // The LogPrintf line ends with two spaces before the text and a CR LF.
  EXPECT_TRUE(elsewhere.ends_with("  c\r\n")) << elsewhere;
  EXPECT_EQ(std::string::npos, elsewhere.find('\033')) << elsewhere;
}

TEST(ConsoleTest, NoEscapesWhenNotATerminal) {
  testing::internal::CaptureStdout();
  // Captured stdout is not a terminal, so the text comes out without escapes.
  common::PrintColored(4, "plain red");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ("plain red", out);
}

}  // namespace
