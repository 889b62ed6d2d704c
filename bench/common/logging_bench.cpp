// Log lines per second into a file: synchronous LogFile (open, write, close
// per line), LogFile with its flush thread, and a plain fprintf+fflush loop.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <algorithm>
#include <string>

#include "common/logging.h"

namespace {

// A temp folder and standard output sent to /dev/null (the console echo is
// part of every line's cost but would flood the report).
class Quiet {
 public:
  Quiet() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/logging_bench.XXXXXX";
    dir_ = mkdtemp(tmpl.data()) != nullptr ? tmpl + "/" : "/tmp/";
    std::fflush(stdout);
    saved_ = dup(STDOUT_FILENO);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~Quiet() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  int saved_ = -1;
};

void LogLines(benchmark::State& state) {
  int64_t i = 0;
  for (auto _ : state) {
    ZLOG_NAMED(common::kLogInfo, "Bench::Run") << "value=" << i << " text=" << "some words of a log line";
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogFileSync(benchmark::State& state) {
  Quiet quiet;
  common::SetLogLevel(common::kLogTrace);
  common::LogFile file(quiet.dir().c_str(), "bench", 0);
  common::SetLogFile(&file);
  LogLines(state);
  common::SetLogFile(nullptr);
}
BENCHMARK(BM_LogFileSync);

void BM_LogFileFlushThread(benchmark::State& state) {
  Quiet quiet;
  common::SetLogLevel(common::kLogTrace);
  common::LogFile file(quiet.dir().c_str(), "bench", 0);
  file.StartAsync(10u << 20, 1);
  common::SetLogFile(&file);
  LogLines(state);
  common::SetLogFile(nullptr);
  file.StopAsync();
  // Lines that found the buffer full are dropped; report the share kept.
  std::ifstream in(file.current_file_name(), std::ios::binary);
  auto kept = std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  state.counters["kept"] = static_cast<double>(kept) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LogFileFlushThread);

void BM_FprintfFflush(benchmark::State& state) {
  Quiet quiet;
  FILE* f = std::fopen((quiet.dir() + "plain.txt").c_str(), "ab");
  int64_t i = 0;
  for (auto _ : state) {
    std::fprintf(f, "%lld. 2026-01-01 00:00:00.000123 INFO  Bench::Run value=%lld text=%s - logging_bench.cpp:%d\n",
                 static_cast<long long>(i), static_cast<long long>(i), "some words of a log line", __LINE__);
    std::fflush(f);
    ++i;
  }
  std::fclose(f);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FprintfFflush);

}  // namespace

BENCHMARK_MAIN();
