// Transfer throughput of 256 MiB, each against a reference in the same run:
// a download from a private nginx against the curl tool, and an upload to
// the test file server against a plain TCP send of the same file's bytes on
// loopback.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging.h"
#include "nginx_server.h"
#include "tcp_peers.h"
#include "test_file_server.h"
#include "wirra/fileupload/file_uploader_manager.h"
#include "wirra/utils/http_download_manager.h"

extern char** environ;

namespace {

constexpr int64_t kFileSize = 256LL * 1024 * 1024;

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A file of kFileSize bytes of a repeated random 1 MiB block.
bool MakeBigFile(const std::string& path) {
  std::string block(1 << 20, '\0');
  unsigned x = 12345;
  for (char& c : block) c = char((x = x * 1103515245u + 12345u) >> 16);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = true;
  for (int64_t done = 0; done < kFileSize && ok; done += int64_t(block.size())) {
    ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
  }
  return std::fclose(f) == 0 && ok;
}

// ---- download ----

class Waiter : public wirra::HttpDownloadTaskObserver {
 public:
  void OnDownloadFileFinish(int32_t) override { Done(true); }
  void OnDownloadFileFail(int32_t, const std::string&) override { Done(false); }
  void OnGetTextFinish(int32_t, const std::string&) override { Done(true); }
  void OnGetTextFail(int32_t, const std::string&) override { Done(false); }
  bool Wait() {
    std::unique_lock<std::mutex> hold(lock_);
    cv_.wait(hold, [this] { return done_; });
    return ok_;
  }

 private:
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
  std::remove(path.c_str());
  auto waiter = std::make_shared<Waiter>();
  const auto start = Clock::now();
  if (manager.DownloadFile(url, path, kFileSize, waiter) == 0) return -1;
  const bool ok = waiter->Wait();
  const double seconds = Since(start);
  manager.RemoveTasks(true);
  return ok ? seconds : -1;
}

double CurlSeconds(const std::string& url, const std::string& path) {
  std::remove(path.c_str());
  std::string out = path;
  std::string link = url;
  char arg0[] = "curl", arg1[] = "-s", arg2[] = "-o";
  char* argv[] = {arg0, arg1, arg2, out.data(), link.data(), nullptr};
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = Since(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

void BM_Download256MiB(benchmark::State& state) {
  const std::string folder = zv_test::MakeTempFolder("wirra-dlbench");
  const std::string root = folder + "/www";
  ::mkdir(root.c_str(), 0700);
  zv_test::NginxServer nginx;
  if (!MakeBigFile(root + "/big.bin") || !nginx.Start(root)) {
    state.SkipWithError(("cannot serve the file: " + nginx.error()).c_str());
    zv_test::RemoveTree(folder);
    return;
  }
  wirra::HttpDownloadManager manager;
  const std::string url = nginx.Url("/big.bin");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    // Alternate the order so neither side always goes first.
    double a, b;
    if (state.iterations() % 2 == 0) {
      b = CurlSeconds(url, folder + "/curl.bin");
      a = WirraDownloadSeconds(manager, url, folder + "/wirra.bin");
    } else {
      a = WirraDownloadSeconds(manager, url, folder + "/wirra.bin");
      b = CurlSeconds(url, folder + "/curl.bin");
    }
    if (a <= 0 || b <= 0) {
      state.SkipWithError("a download failed");
      break;
    }
    ours += a;
    theirs += b;
    state.SetIterationTime(a);
  }
  if (ours > 0 && theirs > 0) {
    const double mib = double(kFileSize) / (1 << 20) * double(state.iterations());
    state.counters["wirra_MiB/s"] = mib / ours;
    state.counters["curl_MiB/s"] = mib / theirs;
    state.counters["wirra/curl"] = theirs / ours;
  }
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
  manager.Init(4242, wirra_test::FileServerScript().token, address, events);
  wirra::UploadFileParam param;
  param.restype = 3;
  param.filename = path;
  const auto start = Clock::now();
  if (wirra::FUCreateTask(manager, {param}, "", 0) == 0) return -1;
  std::unique_lock<std::mutex> hold(lock);
  cv.wait(hold, [&] { return done; });
  const double seconds = Since(start);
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
  std::thread sink([&] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::vector<char> buffer(1 << 20);
    ssize_t n;
    while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0) received += n;
    ::close(fd);
  });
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
      const ssize_t n = ::send(fd, block.data() + off, size_t(got - off), MSG_NOSIGNAL);
      ok = n > 0;
      off += n > 0 ? n : 0;
    }
  }
  ::close(file);
  ::shutdown(fd, SHUT_WR);
  sink.join();
  const double seconds = Since(start);
  ::close(fd);
  ::close(listener);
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
  script.keep_data = false;
  wirra::FileUploaderManager manager;
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    server.SetScript(script);
    server.Clear();  // a new upload each time, not "exist"
    double a, b;
    if (state.iterations() % 2 == 0) {
      b = PlainSendSeconds(path);
      a = WirraUploadSeconds(manager, server.Address(), path);
    } else {
      a = WirraUploadSeconds(manager, server.Address(), path);
      b = PlainSendSeconds(path);
    }
    if (a <= 0 || b <= 0) {
      state.SkipWithError("an upload failed");
      break;
    }
    ours += a;
    theirs += b;
    state.SetIterationTime(a);
  }
  if (ours > 0 && theirs > 0) {
    const double mib = double(kFileSize) / (1 << 20) * double(state.iterations());
    state.counters["wirra_MiB/s"] = mib / ours;
    state.counters["tcp_MiB/s"] = mib / theirs;
    state.counters["wirra/tcp"] = theirs / ours;
  }
  zv_test::RemoveTree(folder);
}

BENCHMARK(BM_Download256MiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Upload256MiB)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  common::SetLogLevel(getenv("WIRRA_BENCH_TRACE") ? common::kLogTrace : common::kLogError);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
