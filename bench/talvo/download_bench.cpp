// Download throughput of a 256 MiB file from a private nginx: talvo's file
// task against the curl tool fetching the same file in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "bench/throughput.h"
#include "net_layer/talvo/files/file_task.h"
#include "nginx_server.h"

namespace {

constexpr off_t kFileSize = 256LL * 1024 * 1024;

// Shared between the benchmark thread, which waits, and the finish callback; all fields are read
// and written under lock.
struct Done {
  std::mutex lock;
  std::condition_variable cv;
  bool finished = false;
  uint8_t ok = 0;
};

// Called once the download ends, with user holding the Done passed when the task was added; it
// records the result and wakes the waiter.
void OnFinish(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char*, void* user,
              const char*) {
  auto* done = static_cast<Done*>(user);
  std::lock_guard<std::mutex> hold(done->lock);
  done->finished = true;
  done->ok = ok;
  done->cv.notify_all();
}

// Returns the wall time from adding the task until the callback reported, or -1 when the task
// reported failure.
double TalvoSeconds(talvo::CFileTaskManager& manager, const std::string& url,
                    const std::string& path) {
  // Removes any earlier copy, so each run writes the whole file anew.
  std::remove(path.c_str());
  Done done;
  auto start = std::chrono::steady_clock::now();
  manager.AddDownloadFileTask(0, url.c_str(), "", &done, path.c_str(), uint32_t(kFileSize),
                              OnFinish, nullptr);
  std::unique_lock<std::mutex> hold(done.lock);
  // The predicate also covers a callback that finished before this wait began.
  done.cv.wait(hold, [&done] { return done.finished; });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return done.ok ? seconds : -1;
}

void BM_Download256MiB(benchmark::State& state) {
  std::string folder = zv_test::MakeTempFolder("talvo-dlbench");
  std::string root = folder + "/www";
  ::mkdir(root.c_str(), 0700);
  int fd = ::open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
  // Fails when the file cannot be opened or sized, and the benchmark is then skipped.
  bool made = fd >= 0 && ::ftruncate(fd, kFileSize) == 0;  // sparse: made at once
  if (fd >= 0) ::close(fd);
  zv_test::NginxServer nginx;
  if (!made || !nginx.Start(root)) {
    state.SkipWithError(("cannot serve the file: " + nginx.error()).c_str());
    zv_test::RemoveTree(folder);
    return;
  }
  talvo::CFileTaskManager manager(nullptr);
  std::string url = nginx.Url("/big.bin");
  // Both downloaders fetch the same URL in each run, into separate files in the folder.
  zv_bench::CompareThroughput(
      state, double(kFileSize),
      {"talvo", [&] { return TalvoSeconds(manager, url, folder + "/talvo.bin"); }},
      {"curl", [&] { return zv_bench::CurlSeconds(url, folder + "/curl.bin"); }},
      "a download failed");
  // The server is stopped before its root folder is removed.
  nginx.Stop();
  zv_test::RemoveTree(folder);
}

BENCHMARK(BM_Download256MiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
