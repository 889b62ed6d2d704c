// Recording the screen and the microphone through the capture layer for 10 s
// at 25 frames a second: frames taken and written against the frames the
// time holds, and the CPU time the recording process used per second of
// recording (its threads only: the X server and the sound server are other
// processes). Needs a display (scripts/own-display.sh gives one); the
// microphone is a PulseAudio server of the benchmark's own that hears a tone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/capture/capture.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// state.range(0) x state.range(1) pixels.
void BM_Capture10Seconds(benchmark::State& state) {
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display: run under scripts/own-display.sh");
    return;
  }
  test_support::TempDir dir("capture-bench");
  const auto pulse = test_support::PulseServer::WithTone(dir);
  if (!pulse) {
    state.SkipWithError("the PulseAudio server did not start");
    return;
  }
  constexpr int kSeconds = 10;
  constexpr int kFrameRate = 25;
  const AudioCaptureParams audio{48000, 16, 2};
  const VideoCaptureParams video{static_cast<int32_t>(state.range(0)),
                                 static_cast<int32_t>(state.range(1)), 1000, kFrameRate};
  for (auto _ : state) {
    const std::string path = dir / "lesson.mp4";
    const double cpuBefore = CpuSeconds();
    const auto opening = std::chrono::steady_clock::now();
    if (const platform::StatusOr<int64_t> started =
            capture::StartCapture(path.c_str(), &audio, &video);
        !started.ok()) {
      state.SkipWithError(started.status().message().c_str());
      return;
    }
    // The segment's time runs from here.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    StopLocalCapture();
    const auto stopped = std::chrono::steady_clock::now();
    while (GetProgress() < 100) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto complete = std::chrono::steady_clock::now();
    const double cpu = CpuSeconds() - cpuBefore;
    const double recorded = std::chrono::duration<double>(stopped - start).count();
    const capture::SegmentStatistics stats = capture::LastSegmentStatistics();
    state.SetIterationTime(recorded);
    state.counters["frames_expected"] = recorded * kFrameRate;
    state.counters["frames_taken"] = static_cast<double>(stats.framesCaptured);
    state.counters["frames_dropped"] = static_cast<double>(stats.framesDropped);
    state.counters["frames_repeated"] = static_cast<double>(stats.framesRepeated);
    state.counters["frames_written"] = static_cast<double>(stats.framesWritten);
    state.counters["cpu_s_per_s"] = cpu / recorded;
    state.counters["start_ms"] = std::chrono::duration<double, std::milli>(start - opening).count();
    state.counters["completion_ms"] =
        std::chrono::duration<double, std::milli>(complete - stopped).count();
  }
}
BENCHMARK(BM_Capture10Seconds)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
