// Joining two 10-minute 1280x720 lesson segments: JoinMp4_2 against
// "ffmpeg -f concat -c copy" of the same files and "cp" of the same bytes;
// cutting and joining a lesson: EditVideo and combineVideo against the
// ffmpeg program doing the same by stream copy.
// Every run writes its output anew (and JoinMp4_2 also syncs it to disk);
// the inputs stay in the page cache across runs. The segments are made once
// per build tree with the ffmpeg program (about a minute).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/mp4join/mp4join.h"
#include "platform/videoedit/videoedit.h"
#include "recorder/media.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

// A 10-minute lesson segment at the recorder's size and bit rate.
const std::string& Segment(int which) {
  static const std::string first = media_test::TestMedia(
      {.seconds = 600, .width = 1280, .height = 720, .fps = 25, .kbps = 1000});
  static const std::string second = media_test::TestMedia({.seconds = 600,
                                                           .width = 1280,
                                                           .height = 720,
                                                           .fps = 25,
                                                           .picture = "testsrc2",
                                                           .kbps = 1000});
  return which == 0 ? first : second;
}

bool Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs step once per iteration; a failed step ends the benchmark with failure.
template <typename Step>
void TimeSteps(benchmark::State& state, const char* failure, Step step) {
  for (auto _ : state) {
    if (!step()) {
      state.SkipWithError(failure);
      break;
    }
  }
}

// "ffmpeg -f concat -c copy" of two files.
void FfmpegConcat(benchmark::State& state, const std::string& first, const std::string& second) {
  test_support::TempDir dir;
  const std::string list = dir / "list.txt";
  std::ofstream(list) << "file '" << first << "'\nfile '" << second << "'\n";
  TimeSteps(state, "ffmpeg failed", [&] {
    return Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", list,
                "-c", "copy", dir / "joined.mp4"});
  });
}

void BM_JoinMp4_2(benchmark::State& state) {
  Segment(0);  // made before the clock runs
  test_support::TempDir dir;
  const std::string out = dir / "joined.mp4";
  TimeSteps(state, "join failed", [&] {
    return platform::JoinMp4_2(Segment(0).c_str(), Segment(1).c_str(), out.c_str());
  });
}

void BM_FfmpegConcatCopy(benchmark::State& state) { FfmpegConcat(state, Segment(0), Segment(1)); }

void BM_CpSameBytes(benchmark::State& state) {
  test_support::TempDir dir;
  TimeSteps(state, "cp failed", [&] { return Run({"cp", Segment(0), Segment(1), dir.path()}); });
}

// Cutting 5 minutes out of a 10-minute lesson: EditVideo against
// "ffmpeg -ss -t -c copy" of the same range.
void BM_EditVideo(benchmark::State& state) {
  Segment(0);
  test_support::TempDir dir;
  const std::string out = dir / "cut.mp4";
  TimeSteps(state, "cut failed", [&] {
    return platform::EditVideo(Segment(0).c_str(), "00:02:00", "00:05:00", out.c_str());
  });
}

void BM_FfmpegCutCopy(benchmark::State& state) {
  Segment(0);
  test_support::TempDir dir;
  TimeSteps(state, "ffmpeg failed", [&] {
    return Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "120", "-t", "300", "-i",
                Segment(0), "-c", "copy", dir / "cut.mp4"});
  });
}

// The two outer parts of a lesson (0-2 and 7-10 minutes) joined:
// combineVideo against "ffmpeg -f concat -c copy".
const std::string& OuterPart(int which) {
  static test_support::TempDir dir;
  static const std::string head = [] {
    const std::string path = dir / "head.mp4";
    platform::EditVideo(Segment(0).c_str(), "00:00:00", "00:02:00", path.c_str());
    return path;
  }();
  static const std::string tail = [] {
    const std::string path = dir / "tail.mp4";
    platform::EditVideo(Segment(0).c_str(), "00:07:00", "00:03:00", path.c_str());
    return path;
  }();
  return which == 0 ? head : tail;
}

void BM_CombineVideo(benchmark::State& state) {
  OuterPart(0);
  test_support::TempDir dir;
  const std::string out = dir / "joined.mp4";
  TimeSteps(state, "join failed", [&] {
    return platform::combineVideo(OuterPart(0).c_str(), OuterPart(1).c_str(), out.c_str());
  });
}

void BM_FfmpegConcatParts(benchmark::State& state) {
  FfmpegConcat(state, OuterPart(0), OuterPart(1));
}

BENCHMARK(BM_JoinMp4_2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegConcatCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CpSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EditVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegCutCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_CombineVideo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FfmpegConcatParts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
