// Throughput against references in the same run: the curl tool's download
// time, and a loop that times every side in turn and reports MiB/s.
#pragma once

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace zv_bench {

// Seconds a program takes, run with args (args[0] looked up in PATH); -1
// when it cannot start or does not exit with 0.
inline double ProgramSeconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// Seconds the curl tool takes to fetch url into path; -1 when it fails.
inline double CurlSeconds(const std::string& url, const std::string& path) {
  std::remove(path.c_str());
  return ProgramSeconds({"curl", "-s", "-o", path, url});
}

// Seconds step takes; -1 when it returns false.
template <typename Step>
double StepSeconds(Step&& step) {
  const auto start = std::chrono::steady_clock::now();
  if (!step()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One side of a comparison: its counter name and a run returning its
// seconds (<= 0 when it failed).
struct Side {
  const char* name;
  std::function<double()> seconds;
};

// Runs ours and every peer once per iteration, the order turned by one each
// iteration so no side always meets a cold cache or goes first; the
// iteration's time is ours. Counters "<ours>_MiB/s", "<peer>_MiB/s" and
// "<ours>/<peer>" (peer time / our time) over bytes a run. A failed run ends
// the benchmark with failure.
inline void CompareThroughput(benchmark::State& state, double bytes, const Side& ours,
                              const std::vector<Side>& peers, const char* failure) {
  std::vector<const Side*> sides = {&ours};
  for (const Side& p : peers) sides.push_back(&p);
  std::vector<double> totals(sides.size(), 0);
  for (auto _ : state) {
    std::vector<double> seconds(sides.size(), 0);
    const size_t first = size_t(state.iterations()) % sides.size();
    bool failed = false;
    for (size_t k = 0; k < sides.size() && !failed; ++k) {
      const size_t i = (first + k) % sides.size();
      seconds[i] = sides[i]->seconds();
      failed = seconds[i] <= 0;
    }
    if (failed) {
      state.SkipWithError(failure);
      break;
    }
    for (size_t i = 0; i < sides.size(); ++i) totals[i] += seconds[i];
    state.SetIterationTime(seconds[0]);
  }
  if (totals[0] <= 0) return;
  const double mib = bytes / (1 << 20) * double(state.iterations());
  state.counters[std::string(ours.name) + "_MiB/s"] = mib / totals[0];
  for (size_t i = 1; i < sides.size(); ++i) {
    state.counters[std::string(sides[i]->name) + "_MiB/s"] = mib / totals[i];
    state.counters[std::string(ours.name) + "/" + sides[i]->name] = totals[i] / totals[0];
  }
}

inline void CompareThroughput(benchmark::State& state, double bytes, const Side& ours,
                              const Side& theirs, const char* failure) {
  CompareThroughput(state, bytes, ours, std::vector<Side>{theirs}, failure);
}

}  // namespace zv_bench
