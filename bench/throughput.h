// Throughput against a reference in the same run: the curl tool's download
// time, and a loop that times both sides in turn and reports MiB/s.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

extern char** environ;

namespace zv_bench {

// Seconds the curl tool takes to fetch url into path; -1 when it fails.
inline double CurlSeconds(const std::string& url, const std::string& path) {
  std::remove(path.c_str());
  std::string out = path;
  std::string link = url;
  char arg0[] = "curl", arg1[] = "-s", arg2[] = "-o";
  char* argv[] = {arg0, arg1, arg2, out.data(), link.data(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// One side of a comparison: its counter name and a run returning its
// seconds (<= 0 when it failed).
struct Side {
  const char* name;
  std::function<double()> seconds;
};

// Runs ours and theirs once per iteration, in alternating order so neither
// side always meets a cold cache or goes first; the iteration's time is
// ours. Counters "<ours>_MiB/s", "<theirs>_MiB/s" and "<ours>/<theirs>" over
// bytes a run. A failed run ends the benchmark with failure.
inline void CompareThroughput(benchmark::State& state, double bytes, const Side& ours,
                              const Side& theirs, const char* failure) {
  double ours_total = 0, theirs_total = 0;
  for (auto _ : state) {
    double a, b;
    if (state.iterations() % 2 == 0) {
      b = theirs.seconds();
      a = ours.seconds();
    } else {
      a = ours.seconds();
      b = theirs.seconds();
    }
    if (a <= 0 || b <= 0) {
      state.SkipWithError(failure);
      break;
    }
    ours_total += a;
    theirs_total += b;
    state.SetIterationTime(a);
  }
  if (ours_total > 0 && theirs_total > 0) {
    const double mib = bytes / (1 << 20) * double(state.iterations());
    state.counters[std::string(ours.name) + "_MiB/s"] = mib / ours_total;
    state.counters[std::string(theirs.name) + "_MiB/s"] = mib / theirs_total;
    state.counters[std::string(ours.name) + "/" + theirs.name] = theirs_total / ours_total;
  }
}

}  // namespace zv_bench
