// The library's log files over NetInit/NetUnInit cycles, with the exports
// compiled into this test so that the live log files can be counted: each
// NetInit replaces the log file, and the one it replaced is freed once no
// thread writes into it any more, also while other threads log throughout.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>

#include "common/logging.h"
#include "temp_dir.h"
#include "wirra/conn/wirra.h"
#include "wirra_host.h"

namespace wirra_test {
namespace {

TEST(LogSinks, NetInitCyclesKeepTheCountOfLiveLogFilesFlat) {
  TempDir dir;
  setenv("WIRRA_TIMINGS", "log_sync=1", 1);
  const std::string spec = dir.path() + "/*own?" + dir.path();
  const std::string cache = dir.path() + "/webconfig.cache";
  EventLog events;
  auto cycle = [&] {
    NetInit("", cache.c_str(), spec.c_str(), "3.1.0", "machine-x", &events, "teacher");
    NetUnInit();
  };

  cycle();
  cycle();
  const int live = common::LogFile::LiveCount();
  // Lines written from another thread all the while.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) ZLOG_TRACE << "a line while the log file changes";
  });
  for (int i = 0; i < 20; ++i) cycle();
  stop = true;
  writer.join();
  EXPECT_EQ(common::LogFile::LiveCount(), live);
  unsetenv("WIRRA_TIMINGS");
}

}  // namespace
}  // namespace wirra_test
