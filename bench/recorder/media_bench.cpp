// Joining two 10-minute 1280x720 lesson segments, cutting 5 minutes out of
// one and joining the two outer parts of one, each in one run against the
// ffmpeg program doing the same by stream copy and against "cp" of as many
// bytes as the output holds. The counters "<ours>/ffmpeg" and "<ours>/cp"
// are the peer's time over ours (above 1: ours is faster).
// Every run writes its output anew; ours also syncs it to disk, the peers do
// not, so "<ours>/ffmpeg+sync" compares with ffmpeg followed by "sync" of its
// output as well. The inputs stay in the page cache across runs. The
// segments are made once per build tree with the ffmpeg program (about a
// minute).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "bench/throughput.h"
#include "platform/mp4join/mp4join.h"
#include "platform/videoedit/videoedit.h"
#include "recorder/media.h"
#include "support/temp_dir.h"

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

double Bytes(const std::vector<std::string>& paths) {
  double total = 0;
  for (const std::string& p : paths) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) total += double(st.st_size);
  }
  return total;
}

// "ffmpeg -f concat -c copy" of two files into out.
zv_bench::Side FfmpegConcat(const std::string& dir, const std::string& first,
                            const std::string& second, const std::string& out) {
  const std::string list = dir + "/list.txt";
  std::ofstream(list) << "file '" << first << "'\nfile '" << second << "'\n";
  return {
      "ffmpeg", [=] {
        return zv_bench::ProgramSeconds({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat",
                                         "-safe", "0", "-i", list, "-c", "copy", out});
      }};
}

// The ffmpeg run of side followed by "sync" of out, the file it writes.
zv_bench::Side Synced(const zv_bench::Side& side, const std::string& out) {
  return {"ffmpeg+sync", [=] {
            const double run = side.seconds();
            const double sync = run > 0 ? zv_bench::ProgramSeconds({"sync", out}) : -1;
            return sync > 0 ? run + sync : -1;
          }};
}

// "cp" of the files into dir.
zv_bench::Side Cp(const std::vector<std::string>& files, const std::string& dir) {
  std::vector<std::string> args = {"cp"};
  args.insert(args.end(), files.begin(), files.end());
  args.push_back(dir);
  return {"cp", [=] { return zv_bench::ProgramSeconds(args); }};
}

// Joining a and b into one file with join against "ffmpeg -f concat -c copy"
// and "cp" of both files.
template <typename Join>
void CompareJoin(benchmark::State& state, const char* name, const std::string& a,
                 const std::string& b, Join join) {
  test_support::TempDir dir;
  const std::string out = dir / "joined.mp4";
  ::mkdir((dir / "cp").c_str(), 0700);
  zv_bench::CompareThroughput(
      state, Bytes({a, b}),
      {name, [&] { return zv_bench::StepSeconds([&] { return join(a, b, out); }); }},
      {FfmpegConcat(dir.path(), a, b, dir / "ffmpeg.mp4"),
       Synced(FfmpegConcat(dir.path(), a, b, dir / "ffmpeg-synced.mp4"), dir / "ffmpeg-synced.mp4"),
       Cp({a, b}, dir / "cp")},
      "a join failed");
}

void BM_JoinMp4_2(benchmark::State& state) {
  CompareJoin(state, "join", Segment(0), Segment(1),
              [](const std::string& a, const std::string& b, const std::string& out) {
                return platform::JoinMp4_2(a.c_str(), b.c_str(), out.c_str()).ok();
              });
}

// "ffmpeg -ss 120 -t 300 -c copy" of in into out.
zv_bench::Side FfmpegCut(const std::string& in, const std::string& out) {
  return {"ffmpeg", [=] {
            return zv_bench::ProgramSeconds({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss",
                                             "120", "-t", "300", "-i", in, "-c", "copy", out});
          }};
}

// Cutting 5 minutes out of a 10-minute lesson: EditVideo against
// "ffmpeg -ss -t -c copy" of the same range, and "cp" of the cut made.
void BM_EditVideo(benchmark::State& state) {
  const std::string& in = Segment(0);
  test_support::TempDir dir;
  const std::string out = dir / "cut.mp4";
  const auto cut = [&] {
    return platform::EditVideo(in.c_str(), "00:02:00", "00:05:00", out.c_str()).ok();
  };
  if (!cut()) {
    state.SkipWithError("the cut failed");
    return;
  }
  const std::string copy = dir / "cut-copy.mp4";
  ::rename(out.c_str(), copy.c_str());
  ::mkdir((dir / "cp").c_str(), 0700);
  zv_bench::CompareThroughput(state, Bytes({copy}),
                              {"cut", [&] { return zv_bench::StepSeconds(cut); }},
                              {FfmpegCut(in, dir / "ffmpeg.mp4"),
                               Synced(FfmpegCut(in, dir / "ffmpeg-synced.mp4"),
                                      dir / "ffmpeg-synced.mp4"),
                               Cp({copy}, dir / "cp")},
                              "a cut failed");
}

// The two outer parts of a lesson (0-2 and 7-10 minutes) joined:
// combineVideo against "ffmpeg -f concat -c copy".
const std::string& OuterPart(int which) {
  static test_support::TempDir dir;
  static const std::string head = [] {
    const std::string path = dir / "head.mp4";
    // An empty path makes the join fail and the benchmark say so.
    if (!platform::EditVideo(Segment(0).c_str(), "00:00:00", "00:02:00", path.c_str()).ok()) return std::string();
    return path;
  }();
  static const std::string tail = [] {
    const std::string path = dir / "tail.mp4";
    // An empty path makes the join fail and the benchmark say so.
    if (!platform::EditVideo(Segment(0).c_str(), "00:07:00", "00:03:00", path.c_str()).ok()) return std::string();
    return path;
  }();
  return which == 0 ? head : tail;
}

void BM_CombineVideo(benchmark::State& state) {
  CompareJoin(state, "combine", OuterPart(0), OuterPart(1),
              [](const std::string& a, const std::string& b, const std::string& out) {
                return platform::combineVideo(a.c_str(), b.c_str(), out.c_str()).ok();
              });
}

BENCHMARK(BM_JoinMp4_2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_EditVideo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_CombineVideo)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
