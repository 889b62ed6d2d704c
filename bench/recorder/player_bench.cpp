// The review window's player playing a 10-second 1280x720 lesson into an
// output of the preview's size, against a PulseAudio server of the
// benchmark's own:
// - A/V offset: the lesson flashes a white square and beeps at every whole
//   second. The sound server's output is recorded from its monitor and its
//   samples timed on the steady clock through the recording's latency; each
//   picture is timed when the output paints it. Offset = beep heard minus
//   flash painted, p50 and the worst of the flashes after the first second.
//   In a usual start, and with another client joining the server as play
//   starts.
// - CPU: the player's process CPU time per second of lesson against
//   `ffmpeg -re -i F -f null -` on the same file (cpu_ratio).
// Runs on the display it is given, else on Qt's offscreen platform.
#include <benchmark/benchmark.h>
#include <pulse/simple.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RecordCourseTool/videoplayer.h"
#include "support/child_process.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using test_support::PulseServer;
using test_support::TempDir;

constexpr int kSeconds = 10;
constexpr int kRate = 48000;
// The preview area the review window plays into.
constexpr int kOutputWidth = 420;
constexpr int kOutputHeight = 261;

double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Runs a program to its end (it is reaped here, so its CPU time counts among
// this process's children); true when it exited with 0.
bool Run(const std::string& program, const std::vector<std::string>& args, const TempDir& dir) {
  test_support::ChildProcess child(program, args, test_support::EnvironmentWith({}),
                                   dir / "program.log");
  return child.Wait(std::chrono::minutes(5)) == 0;
}

// The lesson: a moving test picture with a white square in its top left
// corner for the first frame of every second, and a 1 kHz beep for the first
// 40 ms of every second; H.264 and AAC as the recorder writes them.
const std::string& Lesson() {
  static const std::string path = [] {
    const std::string dir = ZV_BENCH_MEDIA_DIR;
    ::mkdir(dir.c_str(), 0755);
    const std::string file = dir + "/flash_beep_1280x720_25fps_10s.mp4";
    if (::access(file.c_str(), R_OK) == 0) return file;
    const std::string part = file + ".part.mp4";
    const TempDir work("player-bench");
    const bool made = Run(
        "/usr/bin/ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=1280x720:rate=25,drawbox=x=0:y=0:w=200:h=200:color=black:t=fill,"
         "drawbox=x=0:y=0:w=200:h=200:color=white:t=fill:enable='lt(mod(t,1),0.04)'",
         "-f", "lavfi", "-i",
         "aevalsrc='if(lt(mod(t,1),0.04),0.8*sin(2*PI*1000*t),0)':s=48000:c=stereo", "-t",
         std::to_string(kSeconds), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
         "yuv420p", "-g", "50", "-b:v", "1000k", "-c:a", "aac", "-b:a", "64k", part},
        work);
    return made && ::rename(part.c_str(), file.c_str()) == 0 ? file : std::string();
  }();
  return path;
}

QApplication& App() {
  static int argc = 1;
  static char name[] = "player_bench";
  static char* argv[] = {name, nullptr};
  if (std::getenv("DISPLAY") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication app(argc, argv);
  return app;
}

// Records the server's output from its monitor and keeps the times at which
// a beep begins: the first loud sample after at least half a second of
// quiet. The output's samples follow its clock without a gap, so a sample's
// time is the recording's start plus its place; the start is the median over
// all reads of the read's time less the recording's latency and the samples
// before (a single read's latency may be stale).
class MonitorBeeps {
 public:
  explicit MonitorBeeps(const std::string& server) {
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = kRate / 100 * 2;  // 10 ms
    int error = 0;
    stream_ = pa_simple_new(server.c_str(), "player-bench", PA_STREAM_RECORD, "speaker.monitor",
                            "monitor", &spec, nullptr, &attr, &error);
    if (stream_ != nullptr) thread_ = std::thread([this] { Run(); });
  }
  ~MonitorBeeps() { Stop(); }
  bool ok() const { return stream_ != nullptr; }

  std::vector<Clock::time_point> Beeps() {
    Stop();
    std::vector<Clock::time_point> beeps;
    if (starts_.empty()) return beeps;
    std::sort(starts_.begin(), starts_.end());
    const Clock::time_point start = starts_[starts_.size() / 2];
    for (const int64_t sample : beeps_) {
      beeps.push_back(start + std::chrono::microseconds(sample * 1000000 / kRate));
    }
    return beeps;
  }

 private:
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (stream_ != nullptr) pa_simple_free(stream_);
    stream_ = nullptr;
  }

  void Run() {
    constexpr size_t kChunk = kRate / 100;
    std::vector<int16_t> samples(kChunk);
    int64_t quiet = 0;
    int64_t total = 0;
    while (!stop_) {
      int error = 0;
      if (pa_simple_read(stream_, samples.data(), samples.size() * 2, &error) < 0) return;
      const Clock::time_point now = Clock::now();
      const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
      total += kChunk;
      if (latency != static_cast<pa_usec_t>(-1)) {
        starts_.push_back(now - std::chrono::microseconds(static_cast<int64_t>(latency) +
                                                          total * 1000000 / kRate));
      }
      for (size_t i = 0; i < kChunk; ++i) {
        if (std::abs(samples[i]) < 3000) {
          ++quiet;
          continue;
        }
        if (quiet >= kRate / 2) beeps_.push_back(total - static_cast<int64_t>(kChunk - i));
        quiet = 0;
      }
    }
  }

  pa_simple* stream_ = nullptr;
  std::atomic<bool> stop_{false};
  // Written by the thread until Stop has joined it.
  std::vector<Clock::time_point> starts_;
  std::vector<int64_t> beeps_;  // sample numbers
  std::thread thread_;
};

// Times at which the output painted a flash: the first painted picture with
// the white corner after one without it.
class PaintedFlashes : public QObject {
 public:
  explicit PaintedFlashes(VideoOutput* output) : output_(output) {
    output->installEventFilter(this);
  }
  const std::vector<Clock::time_point>& flashes() const { return flashes_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == output_ && event->type() == QEvent::Paint) {
      const QImage frame = output_->frame();
      bool white = false;
      if (!frame.isNull()) {
        // Inside the square, whatever the picture's scale.
        const QRgb pixel =
            frame.pixel(frame.width() / 40, frame.height() / 20 + frame.height() / 40);
        white = qRed(pixel) > 200 && qGreen(pixel) > 200 && qBlue(pixel) > 200;
      }
      if (white && !white_) flashes_.push_back(Clock::now());
      white_ = white;
    }
    return false;
  }

 private:
  VideoOutput* output_;
  bool white_ = true;  // no flash counts before a picture without one
  std::vector<Clock::time_point> flashes_;
};

// Opens the lesson and waits until it is loaded (the sound server answered
// and mpv opened the file) and stands still.
void OpenAndWait(VideoPlayer& player) {
  player.setFile(QString::fromStdString(Lesson()));
  QElapsedTimer waited;
  waited.start();
  while (player.duration() == 0 && waited.elapsed() < 30000) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
}

// Plays the lesson to its end in an output of the preview's size; false when
// it did not end in time.
bool PlayToEnd(VideoPlayer& player) {
  QEventLoop loop;
  bool ended = false;
  QObject::connect(&player, &VideoPlayer::mediaStatusChanged, &loop, [&](auto status) {
    if (status == VideoPlayer::EndOfMedia || status == VideoPlayer::InvalidMedia) {
      ended = status == VideoPlayer::EndOfMedia;
      loop.quit();
    }
  });
  QTimer::singleShot((kSeconds + 30) * 1000, &loop, &QEventLoop::quit);
  player.play();
  loop.exec();
  return ended;
}

// What both measures need: the application, the lesson and a sound server of
// the benchmark's own with one output; null (the benchmark skipped) when one
// of them cannot be had.
struct Setup {
  TempDir dir{"player-bench"};
  std::unique_ptr<PulseServer> pulse;
};

std::unique_ptr<Setup> Prepare(benchmark::State& state) {
  App();
  if (Lesson().empty()) {
    state.SkipWithError("the ffmpeg program could not make the lesson");
    return nullptr;
  }
  auto setup = std::make_unique<Setup>();
  setup->pulse = std::make_unique<PulseServer>(
      setup->dir,
      std::vector<std::string>{"module-null-sink sink_name=speaker rate=48000 channels=2"});
  if (!setup->pulse->Ready()) {
    state.SkipWithError("the PulseAudio server did not start");
    return nullptr;
  }
  return setup;
}

// state.range(0): 1 when another client joins the server as play starts.
void BM_AvOffset(benchmark::State& state) {
  const std::unique_ptr<Setup> setup = Prepare(state);
  if (!setup) return;
  const TempDir& dir = setup->dir;
  const std::string server = "unix:" + setup->pulse->socket();
  for (auto _ : state) {
    MonitorBeeps beeps(server);
    if (!beeps.ok()) {
      state.SkipWithError("the monitor could not be recorded");
      return;
    }
    VideoOutput output;
    output.resize(kOutputWidth, kOutputHeight);
    output.show();
    VideoPlayer player;
    player.setRenderer(&output);
    PaintedFlashes flashes(&output);
    OpenAndWait(player);
    std::unique_ptr<test_support::ChildProcess> joiner;
    if (state.range(0) != 0) {
      // Another client plays silence with a short buffer, from the start.
      joiner = std::make_unique<test_support::ChildProcess>(
          "/usr/bin/pacat",
          std::vector<std::string>{"--raw", "--latency-msec=10", "--device=speaker",
                                   "--client-name=joiner", "/dev/zero"},
          test_support::EnvironmentWith({{"PULSE_SERVER", server}}), dir / "joiner.log");
    }
    if (!PlayToEnd(player)) {
      state.SkipWithError("the lesson did not play to its end");
      return;
    }
    const std::vector<Clock::time_point> heard = beeps.Beeps();
    std::vector<double> offsets;
    // The flashes after the first second, each with the beep nearest to it.
    for (size_t i = 1; i < flashes.flashes().size(); ++i) {
      const Clock::time_point flash = flashes.flashes()[i];
      double best = 1e9;
      for (const Clock::time_point beep : heard) {
        const double ms = std::chrono::duration<double, std::milli>(beep - flash).count();
        if (std::abs(ms) < std::abs(best)) best = ms;
      }
      if (std::abs(best) < 500) offsets.push_back(best);
    }
    if (offsets.empty()) {
      state.SkipWithError("no flash was matched with a beep");
      return;
    }
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    double worst = 0;
    for (const double o : offsets) worst = std::abs(o) > std::abs(worst) ? o : worst;
    state.counters["offset_p50_ms"] = sorted[sorted.size() / 2];
    state.counters["offset_worst_ms"] = worst;
    state.counters["flashes_matched"] = static_cast<double>(offsets.size());
    state.counters["beeps_heard"] = static_cast<double>(heard.size());
  }
}
BENCHMARK(BM_AvOffset)->ArgName("joining")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

// CPU seconds per second of lesson played, from the loaded file to its end:
// the player's process (decoding, drawing and painting; the sound server is
// a process of its own) against the ffmpeg program decoding the same file at
// its pace.
void BM_PlayCpu(benchmark::State& state) {
  const std::unique_ptr<Setup> setup = Prepare(state);
  if (!setup) return;
  for (auto _ : state) {
    const double ffmpegBefore = CpuSeconds(RUSAGE_CHILDREN);
    if (!Run("/usr/bin/ffmpeg",
             {"-nostdin", "-v", "error", "-re", "-i", Lesson(), "-f", "null", "-"}, setup->dir)) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    const double ffmpeg = (CpuSeconds(RUSAGE_CHILDREN) - ffmpegBefore) / kSeconds;

    VideoOutput output;
    output.resize(kOutputWidth, kOutputHeight);
    output.show();
    VideoPlayer player;
    player.setRenderer(&output);
    OpenAndWait(player);
    const double before = CpuSeconds(RUSAGE_SELF);
    const auto start = Clock::now();
    if (!PlayToEnd(player)) {
      state.SkipWithError("the lesson did not play to its end");
      return;
    }
    const double played = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = (CpuSeconds(RUSAGE_SELF) - before) / kSeconds;
    state.SetIterationTime(played);
    state.counters["player_cpu_s_per_s"] = cpu;
    state.counters["ffmpeg_cpu_s_per_s"] = ffmpeg;
    state.counters["cpu_ratio"] = cpu / ffmpeg;
  }
}
BENCHMARK(BM_PlayCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
