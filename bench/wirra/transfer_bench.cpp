// Transfer throughput of 256 MiB, each against a reference in the same run:
// a download from a private nginx against the curl tool, and an upload to
// the test file server against a plain TCP send of the same file's bytes on
// loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/throughput.h"
#include "common/logging.h"
#include "nginx_server.h"
#include "tcp_peers.h"
#include "test_file_server.h"
#include "wirra/fileupload/file_uploader_manager.h"
#include "wirra/utils/http_download_manager.h"

namespace {

// 268,435,456 bytes. It is also the expected size given to DownloadFile and the byte count
// PlainSendSeconds must receive.
constexpr int64_t kFileSize = 256LL * 1024 * 1024;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file of kFileSize bytes of a repeated random 1 MiB block.
bool MakeBigFile(const std::string& path) {
  // A linear congruential step seeded with 12345 fills the block. char() keeps the low 8 bits of
  // each state shifted right by 16. The fixed seed gives the same file on every call.
  std::string block(1 << 20, '\0');
  unsigned x = 12345;
  for (char& c : block) c = char((x = x * 1103515245u + 12345u) >> 16);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  // Writes the 1 MiB block 256 times and stops at the first short write.
  for (int64_t done = 0; done < kFileSize && ok; done += int64_t(block.size())) {
    ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
  }
  // On the disk before any run, so that no run shares the machine with its
  // write-back.
  ok = ok && std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  // The file is closed even when a write or the sync failed.
  return std::fclose(f) == 0 && ok;
}

// ---- download ----

class Waiter : public wirra::HttpDownloadTaskObserver {
 public:
  // Any of the four callbacks ends the wait: the two finishes mark success, the two failures mark
  // failure.
  void OnDownloadFileFinish(int32_t) override { Done(true); }
  void OnDownloadFileFail(int32_t, const std::string&) override { Done(false); }
  void OnGetTextFinish(int32_t, const std::string&) override { Done(true); }
  void OnGetTextFail(int32_t, const std::string&) override { Done(false); }
  // Has no timeout. It returns only after Done has run once.
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait(hold, [this] { return done_; });
    return ok_;
  }

 private:
  // done_ is never reset, so a Waiter serves a single download. WirraDownloadSeconds makes a new
  // one for each run.
  void Done(bool ok) {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
    ok_ = ok;
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  bool done_ = false;
  bool ok_ = false;
};

double WirraDownloadSeconds(wirra::HttpDownloadManager& manager, const std::string& url,
                            const std::string& path) {
  // Removing the old copy makes each run write the whole file anew.
  std::remove(path.c_str());
  auto waiter = std::make_shared<Waiter>();
  const auto start = Clock::now();
  // A 0 from DownloadFile counts as a failed start. The clock started before the call, so task
  // setup is timed.
  if (manager.DownloadFile(url, path, kFileSize, waiter) == 0) return -1;
  const bool ok = waiter->Wait();
  const double seconds = Since(start);
  // Tasks are removed after the time is taken, so cleanup is not counted.
  manager.RemoveTasks(true);
  return ok ? seconds : -1;
}

void BM_Download256MiB(benchmark::State& state) {
  const std::string folder = zv_test::MakeTempFolder("wirra-dlbench");
  const std::string root = folder + "/www";
  ::mkdir(root.c_str(), 0700);
  zv_test::NginxServer nginx;
  // The file is written before nginx starts, and both must succeed.
  if (!MakeBigFile(root + "/big.bin") || !nginx.Start(root)) {
    state.SkipWithError(("cannot serve the file: " + nginx.error()).c_str());
    zv_test::RemoveTree(folder);
    return;
  }
  wirra::HttpDownloadManager manager;
  const std::string url = nginx.Url("/big.bin");
  // Each iteration times wirra and curl, in an order that turns each iteration. Counters give each
  // side's MiB/s and curl's time over wirra's.
  zv_bench::CompareThroughput(
      state, double(kFileSize),
      {"wirra", [&] { return WirraDownloadSeconds(manager, url, folder + "/wirra.bin"); }},
      {"curl", [&] { return zv_bench::CurlSeconds(url, folder + "/curl.bin"); }},
      "a download failed");
  nginx.Stop();
  zv_test::RemoveTree(folder);
}

// ---- upload ----

double WirraUploadSeconds(wirra::FileUploaderManager& manager, const std::string& address,
                          const std::string& path) {
  std::mutex lock;
  std::condition_variable cv;
  bool done = false, ok = false;
  wirra::UploadEvents events;
  events.all_finish = [&](int32_t, bool all_ok, const std::string&, int32_t, const std::string&,
                          const std::vector<wirra::UploadFileInfo>&) {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
    ok = all_ok;
    cv.notify_all();
  };
  // Each run initialises the manager again with the script's token and the server address.
  manager.Init(4242, wirra_test::FileServerScript().token, address, events);
  wirra::UploadFileParam param;
  param.restype = 3;
  param.filename = path;
  const auto start = Clock::now();
  // A 0 from FUCreateTask counts as a failed start.
  if (wirra::FUCreateTask(manager, {param}, "", 0) == 0) return -1;
  std::unique_lock<std::mutex> hold(lock);
  cv.wait(hold, [&] { return done; });
  const double seconds = Since(start);
  // The lock is released before RemoveTasks, so the removal does not run while holding the lock
  // all_finish takes.
  hold.unlock();
  manager.RemoveTasks(false);
  return ok ? seconds : -1;
}

// The file read in 4 MiB blocks and sent over one loopback connection to a
// peer that reads and drops every byte; until the peer has them all.
double PlainSendSeconds(const std::string& path) {
  uint16_t port = 0;
  const int listener = zv_test::ListenOn127(1, &port);
  int64_t received = 0;
  // The sink adds to received on its own thread. The sum is read only after join.
  std::thread sink([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) received += n;
    ::close(fd);
  });
  // The timing includes the connect and the file open, as the upload's includes task setup.
  const auto start = Clock::now();
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  const int file = ::open(path.c_str(), O_RDONLY);
  std::vector<char> block(4 << 20);
  ssize_t got;
  while (ok && (got = ::read(file, block.data(), block.size())) > 0) {
    for (ssize_t off = 0; ok && off < got;) {
      // MSG_NOSIGNAL turns a closed peer into a failed send instead of a signal. The inner loop
      // resends what a partial send left.
      const ssize_t n = ::send(fd, block.data() + off, size_t(got - off), MSG_NOSIGNAL);
      ok = n > 0;
      off += n > 0 ? n : 0;
    }
  }
  ::close(file);
  ::shutdown(fd, SHUT_WR);
  // The SHUT_WR above gives the sink end of stream, so its recv returns 0. Joining here times the
  // send until every byte has arrived.
  sink.join();
  const double seconds = Since(start);
  ::close(fd);
  ::close(listener);
  // A run counts only if all 268,435,456 bytes arrived.
  return ok && received == kFileSize ? seconds : -1;
}

void BM_Upload256MiB(benchmark::State& state) {
  const std::string folder = zv_test::MakeTempFolder("wirra-upbench");
  const std::string path = folder + "/big.bin";
  if (!MakeBigFile(path)) {
    state.SkipWithError("cannot write the file");
    zv_test::RemoveTree(folder);
    return;
  }
  wirra_test::TestFileServer server;
  wirra_test::FileServerScript script;
  // keep_data false is set for every upload, since the script is applied again before each one.
  script.keep_data = false;
  wirra::FileUploaderManager manager;
  const auto upload = [&] {
    server.SetScript(script);
    // Clearing before each upload keeps the server from answering "exist" for a file it already
    // has.
    server.Clear();  // a new upload each time, not "exist"
    return WirraUploadSeconds(manager, server.Address(), path);
  };
  // One untimed run of each side first: the timed ones then all meet warm
  // caches and a CPU at speed.
  if (upload() <= 0 || PlainSendSeconds(path) <= 0) {
    state.SkipWithError("an upload failed");
    zv_test::RemoveTree(folder);
    return;
  }
  // Times wirra and the plain send in turns, as in the download benchmark. The iteration time
  // reported is wirra's.
  zv_bench::CompareThroughput(state, double(kFileSize), {"wirra", upload},
                              {"tcp", [&] { return PlainSendSeconds(path); }},
                              "an upload failed");
  zv_test::RemoveTree(folder);
}

// Four iterations with manual time: each iteration's time is the one CompareThroughput sets, which
// is wirra's run.
BENCHMARK(BM_Download256MiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload256MiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Setting WIRRA_BENCH_TRACE to any value turns on trace logging; otherwise only errors are
  // logged.
  common::SetLogLevel(getenv("WIRRA_BENCH_TRACE") ? common::kLogTrace : common::kLogError);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
