// Crash dumps: the guard catches, writes a 0600 text dump and returns; fatal
// signals write a dump and still end the process with the signal.
#include "platform/crash/crash.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <regex>
#include <stdexcept>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/test_util.h"

namespace {

using platform_test::ModeOf;
using platform_test::ReadFile;
using platform_test::TempDir;

// Returns the entry names of a folder in sorted order, so results don't depend on directory order;
// a folder that does not exist gives an empty list, so tests can check the size without checking
// that the folder exists first.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : platform::ListDir(folder).value_or(std::vector<platform::DirEntry>{})) {
    names.push_back(e.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Builds the default dump name for time t, for example "fileupload" at local 10:30:05 on 20180822
// gives dump-file_fileupload-20180822_103005.dmp; LocalHms is not zero-padded, so 00:00:05 shows
// as "5".
std::string DumpName(const char* name, std::int64_t t) {
  return std::string("dump-file_") + name + "-" + std::to_string(platform::LocalYmd(t)) + "_" +
         std::to_string(platform::LocalHms(t)) + ".dmp";
}

TEST(CrashGuard, NormalWorkWritesNothing) {
  TempDir tmp;
  int runs = 0;
  // RunGuarded returns true when the callable runs to the end without throwing.
  EXPECT_TRUE(platform::RunGuarded("worker", tmp.path(), [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(Names(tmp.path()).empty());
}

TEST(CrashGuard, EscapingExceptionWritesDumpAndReturns) {
  TempDir tmp;
  // The folder does not exist yet, so RunGuarded has to create it before writing the dump.
  std::string folder = tmp / "debuglogs";  // created on demand
  std::int64_t before = platform::UnixTimeNow();
  bool result = true;
  // On a worker thread, as the libraries use it; the process goes on.
  std::thread worker([&] {
    result = platform::RunGuarded("fileupload", folder,
                                  [] { throw std::runtime_error("upload buffer gone"); });
  });
  worker.join();
  std::int64_t after = platform::UnixTimeNow();
  EXPECT_FALSE(result);
  std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 1u);
  // The name is built from the second the dump was written, which may be either bound if the clock
  // ticked during the test.
  EXPECT_TRUE(names[0] == DumpName("fileupload", before) || names[0] == DumpName("fileupload", after))
      << names[0];
  std::string path = folder + "/" + names[0];
  EXPECT_EQ(ModeOf(path), 0600u);
  std::string text = ReadFile(path);
  EXPECT_NE(text.find("Thread: fileupload"), std::string::npos) << text;
  EXPECT_NE(text.find("std::runtime_error: upload buffer gone"), std::string::npos) << text;
  EXPECT_NE(text.find("Backtrace:\n"), std::string::npos) << text;
  // The backtrace must name this test binary, which shows that the frames come from the crashing
  // program.
  EXPECT_NE(text.find("platform_crash_test"), std::string::npos) << text;  // a frame of ours
}

TEST(CrashGuard, AnyThrownTypeIsCaught) {
  TempDir tmp;
  EXPECT_FALSE(platform::RunGuarded("http_download", tmp.path(), [] { throw 42; }));
  // Calling an empty std::function throws std::bad_function_call inside the guard, so this run
  // fails too and writes its own dump.
  EXPECT_FALSE(platform::RunGuarded("http_download", tmp.path(), std::function<void()>()));
  std::vector<std::string> names = Names(tmp.path());
  ASSERT_EQ(names.size(), 2u);
  // Both dumps use the same thread name and may fall in the same second, so the second one must
  // get a suffixed name; otherwise the size check above fails.
  std::string all = ReadFile(tmp / names[0]) + ReadFile(tmp / names[1]);
  EXPECT_NE(all.find("C++ exception int"), std::string::npos) << all;
  EXPECT_NE(all.find("bad_function_call"), std::string::npos) << all;
}

TEST(CrashGuard, DumpsInOneSecondNeverOverwrite) {
  TempDir tmp;
  // A pattern without the time makes every name collide.
  for (int i = 0; i < 3; ++i) {
    // "dump-%s.dmp" holds no time, so every call asks for the same name "dump-t.dmp".
    auto path = platform::WriteCrashDump("t", tmp.path(), "reason " + std::to_string(i), "dump-%s.dmp");
    ASSERT_TRUE(path);
  }
  // The first dump takes the plain name, and later ones get -1 and -2; in sorted order they come
  // first because '-' sorts before '.'.
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"dump-t-1.dmp", "dump-t-2.dmp", "dump-t.dmp"}));
  EXPECT_NE(ReadFile(tmp / "dump-t.dmp").find("reason 0"), std::string::npos);
  EXPECT_NE(ReadFile(tmp / "dump-t-2.dmp").find("reason 2"), std::string::npos);
}

TEST(CrashGuard, PatternsAreFilledSafely) {
  struct Row {
    const char* pattern;
    const char* name;
    std::string expected;  // with Y = yyyymmdd, H = hhmmss
  };
  // The first two %d get the date and then the time, and a third %d stays literal; %% becomes %,
  // and other directives (%n, %x) stay as text; '/' in the name or in the pattern becomes '_', so
  // the dump stays in the folder; no extension is added.
  const Row rows[] = {
      {"dump-talvo-%d_%d.dmp", "ignored", "dump-talvo-Y_H.dmp"},
      {"%s-%%-%n-%x-%d-%d-%d.dmp", "w", "w-%-%n-%x-Y-H-%d.dmp"},
      {"dump-file_%s-%d_%d.dmp", "../up", "dump-file_.._up-Y_H.dmp"},
      {"sub/%s", "a", "sub_a"},
      {"noext-%s", "b", "noext-b"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    TempDir tmp;
    std::int64_t before = platform::UnixTimeNow();
    auto path = platform::WriteCrashDump(row.name, tmp.path(), "r", row.pattern);
    std::int64_t after = platform::UnixTimeNow();
    ASSERT_TRUE(path);
    // Replaces the Y and H marks with the date and time for t, giving the full path expected if
    // the dump was written in that second.
    auto expected_at = [&](std::int64_t t) {
      std::string expected = row.expected;
      for (auto [mark, value] :
           {std::pair{'Y', platform::LocalYmd(t)}, std::pair{'H', platform::LocalHms(t)}}) {
        size_t pos = expected.find(mark);
        if (pos != std::string::npos) expected.replace(pos, 1, std::to_string(value));
      }
      return tmp / expected;
    };
    EXPECT_TRUE(*path == expected_at(before) || *path == expected_at(after)) << *path;
    EXPECT_EQ(Names(tmp.path()).size(), 1u);
  }
}

TEST(CrashGuard, UnwritableFolderIsAResult) {
  TempDir tmp;
  platform_test::WriteFile(tmp / "file", "x");
  // A regular file used as the folder makes WriteCrashDump return an empty result instead of
  // throwing; RunGuarded still catches the throw and reports false.
  EXPECT_FALSE(platform::WriteCrashDump("t", tmp / "file", "r"));
  EXPECT_FALSE(platform::RunGuarded("t", tmp / "file", [] { throw 1; }));
}

struct SignalRow {
  int sig;
  const char* name;
};

// Produces each signal the way a real crash would where this is easy: a write to address 8 for
// SIGSEGV and abort() for SIGABRT; the other signals are sent with raise.
void Crash(int sig) {
  if (sig == SIGSEGV) {
    // A real fault at a bad address.
    volatile std::uintptr_t bad = 8;
    *reinterpret_cast<volatile int*>(bad) = 1;
  } else if (sig == SIGABRT) {
    std::abort();
  }
  raise(sig);
}

TEST(FatalSignalDeathTest, WritesDumpThenDiesOfTheSignal) {
  const SignalRow rows[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
                            {SIGFPE, "SIGFPE"},   {SIGILL, "SIGILL"}};
  for (const SignalRow& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir tmp;
    std::string folder = tmp / "debuglogs";
    // The block runs in a child process; exiting with 99 when installation fails gives the wrong
    // status, so the test fails instead of passing by accident. Stderr must name the written dump.
    EXPECT_EXIT(
        {
          if (!platform::InstallFatalSignalDump("Selvane", folder)) _exit(99);
          Crash(row.sig);
        },
        testing::KilledBySignal(row.sig), "crash dump written: .*dump-file_Selvane-");
    // The dying child wrote the dump, and the parent finds it in the folder afterwards.
    std::vector<std::string> names = Names(folder);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(dump-file_Selvane-\d{8}_\d{1,6}\.dmp)")))
        << names[0];
    std::string path = folder + "/" + names[0];
    EXPECT_EQ(ModeOf(path), 0600u);
    std::string text = ReadFile(path);
    EXPECT_NE(text.find(std::string("(") + row.name + ")"), std::string::npos) << text;
    EXPECT_NE(text.find("Process: Selvane"), std::string::npos) << text;
    EXPECT_NE(text.find("Backtrace:\n"), std::string::npos) << text;
    // At least 20 bytes after the "Backtrace:" header show that frames were written and not only
    // the heading.
    EXPECT_GT(text.size(), text.find("Backtrace:\n") + 20) << text;  // frames follow
  }
}

TEST(FatalSignalDeathTest, SecondCrashInOneSecondGetsItsOwnFile) {
  TempDir tmp;
  // A time-free pattern forces the collision.
  for (int i = 0; i < 2; ++i) {
    // Each crash happens in its own child process, so the second child finds dump-zentor.dmp
    // already there and must write dump-zentor-1.dmp.
    EXPECT_EXIT(
        {
          platform::InstallFatalSignalDump("zentor", tmp.path(), "dump-%s.dmp");
          raise(SIGABRT);
        },
        testing::KilledBySignal(SIGABRT), "crash dump written");
  }
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"dump-zentor-1.dmp", "dump-zentor.dmp"}));
}

}  // namespace
