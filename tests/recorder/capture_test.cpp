// The capture layer against a real X display and a real PulseAudio server
// that hears a 440 Hz tone; the files it writes are checked with ffprobe and
// ffmpeg.
#include "platform/capture/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "recorder/child_process.h"
#include "recorder/media_check.h"
#include "recorder/moving_picture.h"
#include "support/file_size_limit.h"
#include "support/hold_gate.h"
#include "support/pulse_server.h"
#include "support/small_filesystem.h"
#include "support/tcp_peers.h"

namespace recorder_test {
namespace {

using test_support::PulseServer;
using namespace std::chrono_literals;

// The notices the layer posts, as they arrive.
class NoticeLog {
 public:
  NoticeLog() { SetCaptureNoticeProc(&NoticeLog::Receive, reinterpret_cast<intptr_t>(this)); }
  ~NoticeLog() { SetCaptureNoticeProc(nullptr, 0); }
  std::vector<std::pair<int, int64_t>> Notices() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notices_;
  }
  bool Has(int message, int64_t lparam) {
    for (const auto& n : Notices())
      if (n.first == message && n.second == lparam) return true;
    return false;
  }

 private:
  static void Receive(intptr_t target, int message, int64_t lparam) {
    auto* self = reinterpret_cast<NoticeLog*>(target);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->notices_.emplace_back(message, lparam);
  }
  std::mutex mutex_;
  std::vector<std::pair<int, int64_t>> notices_;
};

// The screen's top left corner painted in one colour over a connection of
// the test's own; the paint is on the screen when Paint returns.
class ScreenCorner {
 public:
  ScreenCorner(int width, int height) : width_(width), height_(height) {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_)) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, screen_->root, 0, nullptr);
  }
  ~ScreenCorner() { xcb_disconnect(connection_); }
  ScreenCorner(const ScreenCorner&) = delete;
  ScreenCorner& operator=(const ScreenCorner&) = delete;

  bool ok() const { return screen_ != nullptr; }
  // rgb as 0xRRGGBB (the test display is 24-bit true colour).
  void Paint(uint32_t rgb) {
    xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &rgb);
    const xcb_rectangle_t area{0, 0, static_cast<uint16_t>(width_), static_cast<uint16_t>(height_)};
    xcb_poly_fill_rectangle(connection_, screen_->root, gc_, 1, &area);
    // A round trip: the server has drawn it.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }

 private:
  int width_;
  int height_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_gcontext_t gc_ = 0;
};

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    pulse_ = MakeServer();
    ASSERT_NE(pulse_, nullptr);
  }
  virtual std::unique_ptr<PulseServer> MakeServer() { return PulseServer::WithTone(dir_); }
  void TearDown() override {
    StopLocalCapture();
    EXPECT_TRUE(WaitUntil([] { return GetProgress() == 100; }, 30s));
  }
  // The start of StartLocalCapture, with why it failed.
  ::testing::AssertionResult Started(const std::string& path) {
    const platform::StatusOr<int64_t> started =
        capture::StartCapture(path.c_str(), &audio_, &video_);
    if (started.ok()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << started.status().message();
  }
  bool Completes() {
    return WaitUntil([] { return GetProgress() == 100; }, 30s);
  }

  TempDir dir_;
  std::unique_ptr<PulseServer> pulse_;
  AudioCaptureParams audio_{48000, 16, 2};
  VideoCaptureParams video_{1920, 1080, 1400, 25};
};

TEST_F(CaptureTest, RecordsTheScreenAndTheToneIntoOneMp4PerSegment) {
  NoticeLog notices;
  const std::string first = dir_ / "lesson.mp4";
  const std::string second = dir_ / "lesson.mp4_1.mp4";
  ASSERT_EQ(StartLocalCapture(first.c_str(), "", "", &audio_, &video_), 0);
  EXPECT_EQ(GetProgress(), 0);
  std::this_thread::sleep_for(2s);  // the length of the recording
  // A start while a segment records ends that segment first.
  ASSERT_TRUE(Started(second));
  std::this_thread::sleep_for(1s);
  StopLocalCapture();
  ASSERT_TRUE(Completes());
  const capture::SegmentStatistics stats = capture::LastSegmentStatistics();
  EXPECT_TRUE(stats.complete);
  EXPECT_FALSE(stats.endedOnItsOwn);
  EXPECT_TRUE(WaitUntil([&] { return notices.Has(kNoticeRecordProgress, 100); }, 5s));
  EXPECT_FALSE(notices.Has(kNoticeRecordSaved, 0));

  const struct {
    const std::string& path;
    double seconds;
  } segments[] = {{first, 2.0}, {second, 1.0}};
  for (const auto& segment : segments) {
    SCOPED_TRACE(segment.path);
    const Probe probe(segment.path);
    ASSERT_TRUE(HasOneVideoAndOneAudio(
        probe,
        {{"codec_name", "h264"},
         {"pix_fmt", "yuv420p"},
         {"width", "1920"},
         {"height", "1080"},
         {"has_b_frames", "0"},
         {"avg_frame_rate", "25/1"}},
        {{"codec_name", "aac"}, {"sample_rate", "48000"}, {"channels", "2"}}));
    const int v = StreamOfType(probe, "video");
    const int a = StreamOfType(probe, "audio");
    EXPECT_NEAR(probe.Duration(), segment.seconds, 0.5);
    EXPECT_NEAR(std::atof(probe.Stream(v, "duration").c_str()),
                std::atof(probe.Stream(a, "duration").c_str()), 0.2);

    // A key frame at every whole second and nowhere else.
    const std::vector<media_test::Packet> packets = Packets(segment.path, "v");
    std::vector<double> keys;
    for (const auto& p : packets) {
      if (p.key) keys.push_back(p.pts);
    }
    EXPECT_EQ(keys.size(), (packets.size() + 24) / 25);
    for (size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], static_cast<double>(i), 1e-3);

    // The index before the media data.
    const std::vector<std::string> boxes = TopLevelBoxes(segment.path);
    const auto at = [&](const char* type) {
      return std::find(boxes.begin(), boxes.end(), type) - boxes.begin();
    };
    ASSERT_LT(at("moov"), static_cast<long>(boxes.size()));
    EXPECT_LT(at("moov"), at("mdat"));

    // The tone is what the microphone heard.
    const std::vector<int16_t> sound = DecodeSound(segment.path);
    EXPECT_NEAR(sound.size() / 48000.0, segment.seconds, 0.5);
    // (A new stream of the sound server may begin a little late: the
    // beginning is silence then.)
    EXPECT_GT(ToneBlocks(sound, sound.size() * 2 / 5, sound.size(), 440), 0.9);
    EXPECT_EQ(ToneBlocks(sound, 0, sound.size(), 1000), 0);
  }
}

// Progress notices go to a host that waits for the segments to complete
// after a stop (it asks GetProgress), not to a pause: they rise and reach
// 100 before GetProgress says 100.
TEST_F(CaptureTest, ProgressNoticesGoToTheWaitAfterAStop) {
  NoticeLog notices;
  const auto segmentComplete = [] { return capture::LastSegmentStatistics().complete; };
  const auto progressNotices = [&] {
    std::vector<int64_t> values;
    for (const auto& [message, lparam] : notices.Notices()) {
      if (message == kNoticeRecordProgress) values.push_back(lparam);
    }
    return values;
  };
  // A pause: the segment completes and nobody waits for it.
  ASSERT_TRUE(Started(dir_ / "lesson.mp4"));
  std::this_thread::sleep_for(500ms);  // the length of the recording
  StopLocalCapture();
  ASSERT_TRUE(WaitUntil(segmentComplete, 30s));
  // A resume, and a finish that waits.
  ASSERT_TRUE(Started(dir_ / "lesson.mp4_1.mp4"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(GetProgress(), 0);
  EXPECT_EQ(progressNotices(), std::vector<int64_t>{});
  StopLocalCapture();
  std::vector<int64_t> seen;
  ASSERT_TRUE(WaitUntil(
      [&] {
        const int progress = GetProgress();
        seen = progressNotices();
        return progress == 100;
      },
      30s));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end(), std::greater_equal<>()) == seen.end())
      << ::testing::PrintToString(seen);
  // Asked again once complete: nothing new.
  EXPECT_EQ(GetProgress(), 100);
  EXPECT_EQ(progressNotices(), seen);
}

TEST_F(CaptureTest, ASegmentEndsOnItsOwnWhenTheMicrophoneGoes) {
  NoticeLog notices;
  const std::string path = dir_ / "lesson.mp4";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(Started(path));
  // Half a second of sound in the file, then the sound server goes.
  ASSERT_TRUE(WaitUntil([] { return capture::LastSegmentStatistics().audioSamples >= 24000; }, 30s));
  pulse_->Kill();
  // On a failure, where the segment stood: whether the microphone's end was
  // seen, and whether the encoder still moved.
  const auto where = [] {
    const capture::SegmentStatistics s = capture::LastSegmentStatistics();
    return "progress " + std::to_string(GetProgress()) + ", pictures taken " +
           std::to_string(s.framesCaptured) + ", written " + std::to_string(s.framesWritten) +
           ", samples written " + std::to_string(s.audioSamples) + ", ended on its own " +
           std::to_string(s.endedOnItsOwn) + " (" + s.failure.message() + ")";
  };
  ASSERT_TRUE(WaitUntil([&] { return notices.Has(kNoticeRecordSaved, 0); }, 30s)) << where();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(GetProgress(), 100);
  const capture::SegmentStatistics stats = capture::LastSegmentStatistics();
  EXPECT_TRUE(stats.endedOnItsOwn);
  EXPECT_NE(stats.failure.message().find("microphone"), std::string::npos)
      << stats.failure.message();
  const Probe probe(path);
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(CountOfType(probe, "video"), 1);
  EXPECT_EQ(CountOfType(probe, "audio"), 1);
  // From the sound already written to when the segment had ended.
  EXPECT_GE(probe.Duration(), 0.45);
  EXPECT_LE(probe.Duration(), elapsed.count() + 0.1);
}

TEST_F(CaptureTest, AStopCompletesTheSegmentWhileTheSoundServerStalls) {
  const std::string path = dir_ / "lesson.mp4";
  ASSERT_TRUE(Started(path));
  ASSERT_TRUE(WaitUntil([] { return capture::LastSegmentStatistics().audioSamples >= 24000; }, 30s));
  // The server takes no more part, but its connections stay open.
  ASSERT_TRUE(pulse_->Stall());
  const auto stalled = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(200ms);  // a stall while recording, not only at the stop
  ASSERT_EQ(StopLocalCapture(), 0);
  const auto stopped = std::chrono::steady_clock::now();
  ASSERT_TRUE(Completes()) << "progress " << GetProgress();
  const capture::SegmentStatistics stats = capture::LastSegmentStatistics();
  EXPECT_FALSE(stats.endedOnItsOwn) << stats.failure.message();
  // Both tracks run to the stop: the sound the server held back is silence.
  const Probe probe(path);
  ASSERT_TRUE(probe.ok());
  EXPECT_EQ(CountOfType(probe, "video"), 1);
  EXPECT_EQ(CountOfType(probe, "audio"), 1);
  const std::chrono::duration<double> sinceStall = stopped - stalled;
  const double sound = std::atof(probe.Stream(StreamOfType(probe, "audio"), "duration").c_str());
  EXPECT_GE(sound, 0.5 + sinceStall.count() - 0.1);
  pulse_->Resume();
}

// The file cannot take more in the middle of a part: the part ends on its
// own at once and says why. When the disk is full, what was recorded before
// stays in the file, with its index in front.
struct WriteFault {
  const char* name;
  bool diskFills;  // else: the file may grow no further (a write fails)
};

void PrintTo(const WriteFault& f, std::ostream* out) { *out << f.name; }

class CaptureWriteFault : public CaptureTest, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(CaptureWriteFault, EndsThePartAtOnce) {
  const WriteFault& fault = GetParam();
  NoticeLog notices;
  const std::string folder = dir_ / "lessons";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::optional<test_support::SmallFileSystem> disk;
  if (fault.diskFills) {
    disk.emplace(folder, 16 << 20);
    if (!disk->ok()) GTEST_SKIP() << "no file system of the test's own to be had here";
  }
  // Sound and a moving picture: the file grows as the part records.
  MovingPicture picture(320, 240);
  ASSERT_TRUE(picture.ok());
  const VideoCaptureParams video{320, 240, 1000, 25};
  const std::string path = folder + "/lesson.mp4";
  const platform::StatusOr<int64_t> started = capture::StartCapture(path.c_str(), &audio_, &video);
  ASSERT_TRUE(started.ok()) << started.status().message();
  ASSERT_TRUE(WaitUntil(
      [] {
        const capture::SegmentStatistics s = capture::LastSegmentStatistics();
        return s.audioSamples >= 2 * 48000 && s.framesWritten >= 50;
      },
      30s));
  const capture::SegmentStatistics before = capture::LastSegmentStatistics();
  std::optional<test_support::ScopedFileSizeLimit> limit;
  if (fault.diskFills) {
    ASSERT_TRUE(disk->Fill());
  } else {
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    limit.emplace(st.st_size + (64 << 10));
    ASSERT_TRUE(limit->ok());
  }
  ASSERT_TRUE(WaitUntil([&] { return notices.Has(kNoticeRecordSaved, 0); }, 30s));
  limit.reset();
  EXPECT_EQ(GetProgress(), 100);
  const std::optional<capture::SegmentStatistics> stats = capture::SegmentStatisticsOf(*started);
  ASSERT_TRUE(stats);
  EXPECT_TRUE(stats->endedOnItsOwn);
  EXPECT_TRUE(stats->complete);
  EXPECT_EQ(stats->diskFull, fault.diskFills) << stats->failure.message();
  EXPECT_FALSE(stats->failure.ok());
  if (!fault.diskFills) {
    EXPECT_NE(stats->failure.message().find("cannot write"), std::string::npos)
        << stats->failure.message();
    return;
  }
  const Probe probe(path);
  ASSERT_TRUE(HasOneVideoAndOneAudio(probe, {{"codec_name", "h264"}, {"width", "320"}},
                                     {{"codec_name", "aac"}, {"channels", "2"}}));
  const double recorded = std::min(before.audioSamples / 48000.0, before.framesWritten / 25.0);
  EXPECT_GE(probe.Duration(), recorded - 0.05);
  const std::vector<std::string> boxes = TopLevelBoxes(path);
  const auto at = [&](const char* type) {
    return std::find(boxes.begin(), boxes.end(), type) - boxes.begin();
  };
  ASSERT_LT(at("moov"), static_cast<long>(boxes.size()));
  EXPECT_LT(at("moov"), at("mdat"));
  // The room kept for completing the file went back to the disk.
  EXPECT_TRUE(disk->Free());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_LE(st.st_blocks * 512, st.st_size + 4096);
}

INSTANTIATE_TEST_SUITE_P(Faults, CaptureWriteFault,
                         ::testing::Values(WriteFault{"TheDiskFills", true},
                                           WriteFault{"AWriteFails", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sound server's answer and stream come on the segment's thread, after
// the start returned; a server that never gives them fails the start late:
// the host is told, nothing counts as recorded and no file is left.
TEST_F(CaptureTest, AStartWhoseSoundServerFailsAfterItReturnedLeavesNoFile) {
  NoticeLog notices;
  // ALSA's default names no card: no start goes around the sound server.
  std::ofstream(dir_ / "home/.asoundrc") << "pcm.!default {\n  type hw\n  card 99\n}\n";
  const std::string path = dir_ / "lesson.mp4";
  ASSERT_TRUE(pulse_->Stall());
  const platform::StatusOr<int64_t> started = capture::StartCapture(path.c_str(), &audio_, &video_);
  ASSERT_TRUE(started.ok()) << started.status().message();
  pulse_->Kill();
  // The notice names the segment.
  ASSERT_TRUE(WaitUntil([&] { return notices.Has(kNoticeRecordNotStarted, *started); }, 30s));
  EXPECT_FALSE(notices.Has(kNoticeRecordSaved, 0));
  EXPECT_EQ(GetProgress(), 100);
  const capture::SegmentStatistics stats = capture::LastSegmentStatistics();
  EXPECT_TRUE(stats.startFailed);
  EXPECT_FALSE(stats.endedOnItsOwn);
  EXPECT_NE(stats.failure.message().find("microphone"), std::string::npos)
      << stats.failure.message();
  EXPECT_FALSE(FileExists(path));
}

// Holds every new segment's screen back before its first picture until
// released (a screen slow to give its first picture on a busy machine).
class HeldScreen {
 public:
  ~HeldScreen() { gate_.Release(); }
  bool WaitUntilHeld() { return gate_.WaitHeld(); }
  void Release() { gate_.Release(); }

 private:
  zv_test::HoldGate gate_;
  // Last: it ends, and the hook goes, before the gate.
  capture::BeforeFirstPictureForTesting hook_{[this] { gate_.Hold(); }};
};

TEST_F(CaptureTest, AStopBeforeTheScreensFirstPictureStillGivesPictureAndSound) {
  HeldScreen screen;
  const std::string path = dir_ / "lesson.mp4";
  ASSERT_TRUE(Started(path));
  ASSERT_TRUE(screen.WaitUntilHeld());
  StopLocalCapture();
  screen.Release();
  ASSERT_TRUE(Completes());
  const capture::SegmentStatistics stats = capture::LastSegmentStatistics();
  EXPECT_FALSE(stats.endedOnItsOwn);
  EXPECT_GE(stats.framesWritten, 1);
  const Probe probe(path);
  EXPECT_TRUE(HasOneVideoAndOneAudio(probe, {{"codec_name", "h264"}, {"width", "1920"}},
                                     {{"codec_name", "aac"}, {"channels", "2"}}));
}

// The microphones a lesson is recorded with: the tone through a null sink
// of the tests, run.sh's sine source, which hands its sound over in blocks
// of 2 s, and the tone played into the null sink by a player with a long
// buffer, which the sink renders up to 2 s ahead while no listener asks for
// less: a new listener then hears nothing for up to 2 s.
struct Microphone {
  const char* name;
  std::unique_ptr<PulseServer> (*make)(const TempDir& dir, int frequency);
};

void PrintTo(const Microphone& m, std::ostream* out) { *out << m.name; }

class CaptureSoundTest : public CaptureTest, public ::testing::WithParamInterface<Microphone> {
 protected:
  std::unique_ptr<PulseServer> MakeServer() override { return GetParam().make(dir_, 440); }
};

// Parts of one recording with pauses between them, as the toolbar records
// them: nobody waits for a part to complete until the finish.
TEST_P(CaptureSoundTest, EachPartsSoundRunsFromItsPicturesStartToItsEnd) {
  const VideoCaptureParams video{320, 240, 1000, 25};
  std::vector<double> firstSound;  // of each part, seconds
  for (int part = 0; part < 3; ++part) {
    const std::string path = dir_ / ("part" + std::to_string(part) + ".mp4");
    SCOPED_TRACE(path);
    if (part > 0) std::this_thread::sleep_for(3s);  // the pause
    ASSERT_TRUE(capture::StartCapture(path.c_str(), &audio_, &video).ok());
    // The stop comes a second after the microphone's first sound: with a
    // source that hands its sound over in blocks, halfway to its next block.
    ASSERT_TRUE(
        WaitUntil([] { return capture::LastSegmentStatistics().audioSamples > 0; }, 30s));
    // A listener that held the speaker at a short latency when the recording
    // began (where there is one) goes: from now on only the recording may.
    pulse_->StopListener();
    std::this_thread::sleep_for(1s);  // the length of the part
    StopLocalCapture();
    ASSERT_TRUE(WaitUntil([] { return capture::LastSegmentStatistics().complete; }, 30s));
    firstSound.push_back(double(capture::LastSegmentStatistics().firstSoundUs) / 1e6);
  }
  ASSERT_TRUE(Completes());

  for (int part = 0; part < 3; ++part) {
    const std::string path = dir_ / ("part" + std::to_string(part) + ".mp4");
    SCOPED_TRACE(path);
    const Probe probe(path);
    ASSERT_TRUE(probe.ok());
    const double picture = std::atof(probe.Stream(StreamOfType(probe, "video"), "duration").c_str());
    const double sound = std::atof(probe.Stream(StreamOfType(probe, "audio"), "duration").c_str());
    EXPECT_NEAR(sound, picture, 0.1);
    const ToneSpan tone = FindTone(DecodeSound(path), 440);
    EXPECT_GE(tone.begin, 0) << "no tone";
    // The sound begins where the microphone first heard it: with the picture
    // in a part after a pause, whose stream the recording kept open; in the
    // first part as soon as the new stream gave it, which a busy machine
    // delays.
    EXPECT_NEAR(tone.begin, firstSound[part], 0.1);
    if (part > 0) {
      EXPECT_LE(tone.begin, 0.1);
    }
    EXPECT_GE(tone.end, picture - 0.1) << "the picture runs to " << picture;
    EXPECT_GT(tone.share, 0.9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Microphones, CaptureSoundTest,
    ::testing::Values(Microphone{"ToneThroughANullSink", &PulseServer::WithTone},
                      Microphone{"SineSourceInBlocks", &PulseServer::WithSineSource},
                      Microphone{"ToneOfALongBufferedPlayer", &PulseServer::WithPlayedTone}),
    [](const auto& info) { return std::string(info.param.name); });

// A flash of the screen and the sound that begins at the same moment are at
// the same time in the file, in a recording's first part and in one after a
// pause. The sound begins when the speaker the microphone hears wakes, as a
// microphone the sound server wakes from its sleep begins a while after the
// recording asked for it. (A sine source makes its sound itself: nothing can
// begin in it at a chosen moment.)
TEST_F(CaptureTest, APictureAndASoundOfOneMomentLandTogether) {
  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  constexpr int kFrameRate = 25;
  ScreenCorner corner(kWidth, kHeight);
  ASSERT_TRUE(corner.ok());
  const VideoCaptureParams video{kWidth, kHeight, 1000, kFrameRate};
  std::vector<double> woken;  // per part: how long after the flash the speaker woke at most
  for (int part = 0; part < 2; ++part) {
    const std::string path = dir_ / ("part" + std::to_string(part) + ".mp4");
    SCOPED_TRACE(path);
    corner.Paint(0x000000);
    ASSERT_TRUE(pulse_->Pactl("suspend-sink speaker 1"));
    if (part > 0) std::this_thread::sleep_for(2s);  // the pause
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(capture::StartCapture(path.c_str(), &audio_, &video).ok());
    ASSERT_TRUE(
        WaitUntil([] { return capture::LastSegmentStatistics().framesCaptured > 0; }, 30s));
    std::this_thread::sleep_until(started + 1s);
    // The flash, then the sound: it begins between the flash and the end of
    // the call that wakes the speaker.
    const auto flashed = std::chrono::steady_clock::now();
    corner.Paint(0xffffff);
    ASSERT_TRUE(pulse_->Pactl("suspend-sink speaker 0"));
    const std::chrono::duration<double> wakeCall = std::chrono::steady_clock::now() - flashed;
    woken.push_back(wakeCall.count());
    std::this_thread::sleep_for(1500ms);  // the rest of the part
    StopLocalCapture();
    // A pause: nobody waits for the part to complete.
    ASSERT_TRUE(WaitUntil([] { return capture::LastSegmentStatistics().complete; }, 30s));
  }
  ASSERT_TRUE(Completes());

  for (int part = 0; part < 2; ++part) {
    const std::string path = dir_ / ("part" + std::to_string(part) + ".mp4");
    SCOPED_TRACE(path);
    // The picture changed after the last dark picture was taken and before
    // the first bright one was; a picture's time is when it was taken, to the
    // nearest frame time.
    const std::vector<PictureLuma> pictures = PictureLumas(path);
    ASSERT_FALSE(pictures.empty());
    size_t bright = 0;
    while (bright < pictures.size() && pictures[bright].luma < 128) ++bright;
    ASSERT_GT(bright, 0u) << "no dark picture before the flash";
    ASSERT_LT(bright, pictures.size()) << "no flash";
    const double half = 0.5 / kFrameRate;
    const double flashFrom = pictures[bright - 1].pts - half;
    const double flashTo = pictures[bright].pts + half;

    const std::vector<int16_t> sound = DecodeSound(path);
    int loudest = 0;
    for (int16_t sample : sound) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
    ASSERT_GT(loudest, 1000) << "no tone";
    const double heard = FirstLoud(sound, 0, loudest / 3);
    EXPECT_GE(heard, flashFrom - 0.04);
    EXPECT_LE(heard, flashTo + woken[part] + 0.04);
    const Probe probe(path);
    const double picture = std::atof(probe.Stream(StreamOfType(probe, "video"), "duration").c_str());
    const ToneSpan tone = FindTone(sound, 440);
    EXPECT_GE(tone.end, picture - 0.1) << "the picture runs to " << picture;
    EXPECT_GT(tone.share, 0.9);
    std::cout << "part " << part << ": flash between " << flashFrom << " and " << flashTo
              << " s, sound from " << heard << " s (woken within " << woken[part]
              << " s), tone " << tone.begin << "-" << tone.end << " s of " << picture << " s\n";
  }
}

struct StartFault {
  const char* name;
  const char* display;  // null: the test's own
  const char* folder;   // below the test folder
  VideoCaptureParams video;
};

void PrintTo(const StartFault& f, std::ostream* out) { *out << f.name; }

class CaptureStartFault : public CaptureTest, public ::testing::WithParamInterface<StartFault> {};

TEST_P(CaptureStartFault, FailsAtOnceAndLeavesNoFile) {
  const StartFault& f = GetParam();
  std::optional<capture::DisplayForTesting> display;
  if (f.display != nullptr) display.emplace(f.display);
  const std::string path = dir_ / (std::string(f.folder) + "lesson.mp4");
  EXPECT_EQ(StartLocalCapture(path.c_str(), "", "", &audio_, &f.video), -1);
  const platform::Status status = capture::StartCapture(path.c_str(), &audio_, &f.video).status();
  EXPECT_FALSE(status.ok());
  EXPECT_FALSE(status.message().empty());
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(GetProgress(), 100);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CaptureStartFault,
    ::testing::Values(StartFault{"NoXServer", ":9999", "", {1920, 1080, 1400, 25}},
                      StartFault{"FolderMissing", nullptr, "missing/", {1920, 1080, 1400, 25}},
                      StartFault{"LargerThanTheScreen", nullptr, "", {3840, 2160, 1400, 25}},
                      StartFault{"NoFrameRate", nullptr, "", {1920, 1080, 1400, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Sound servers that take no client: none listening, a TCP port that
// refuses (the refusal comes after the connect began), and one whose socket
// takes the connection and closes it at once.
struct RefusingServer {
  const char* name;
  // The PULSE_SERVER address, served for as long as the holder lives.
  std::string (*serve)(const TempDir& dir, std::shared_ptr<void>* holder);
  // The refusal comes before the server's socket took the connection: the
  // start fails at once. Else the start may return first and fail late.
  bool atOnce;
};

void PrintTo(const RefusingServer& s, std::ostream* out) { *out << s.name; }

std::string NoServer(const TempDir& dir, std::shared_ptr<void>*) {
  return "unix:" + (dir / "no.socket");
}

std::string RefusingTcpPort(const TempDir&, std::shared_ptr<void>* holder) {
  // Bound but not listening: every connection is refused.
  uint16_t port = 0;
  const int fd = zv_test::BindOn127(SOCK_STREAM, &port);
  if (fd < 0) return {};
  *holder = std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
  return "tcp:127.0.0.1:" + std::to_string(port);
}

std::string ClosingServer(const TempDir&, std::shared_ptr<void>* holder) {
  struct Server {
    zv_test::TcpListener listener;
    std::atomic<bool> stop{false};
    std::thread closer;
    ~Server() {
      stop = true;
      closer.join();
    }
  };
  auto server = std::make_shared<Server>();
  server->closer = std::thread([s = server.get()] {
    while (!s->stop) {
      const int fd = s->listener.Accept(50);
      if (fd >= 0) ::close(fd);
    }
  });
  *holder = server;
  return "tcp:" + server->listener.Address();
}

class CaptureWithoutASoundServer : public ::testing::TestWithParam<RefusingServer> {};

TEST_P(CaptureWithoutASoundServer, TriesAlsaAndSaysWhyNeitherOpened) {
  // No PulseAudio server takes the client, and ALSA's default device names
  // a card that does not exist.
  TempDir dir;
  std::ofstream(dir / ".asoundrc") << "pcm.!default {\n  type hw\n  card 99\n}\n";
  ::setenv("HOME", dir.path().c_str(), 1);
  std::shared_ptr<void> server;
  const std::string address = GetParam().serve(dir, &server);
  ASSERT_FALSE(address.empty());
  ::setenv("PULSE_SERVER", address.c_str(), 1);
  const AudioCaptureParams audio{48000, 16, 2};
  const VideoCaptureParams video{640, 480, 1200, 25};
  const std::string path = dir / "lesson.mp4";
  const platform::StatusOr<int64_t> started = capture::StartCapture(path.c_str(), &audio, &video);
  std::string error = started.status().message();
  if (started.ok() && !GetParam().atOnce) {
    const int64_t id = started.value();
    ASSERT_TRUE(WaitUntil(
        [id] {
          const std::optional<capture::SegmentStatistics> stats = capture::SegmentStatisticsOf(id);
          return stats && stats->startFailed && stats->complete;
        },
        30s));
    error = capture::SegmentStatisticsOf(id)->failure.message();
  } else {
    EXPECT_FALSE(started.ok());
  }
  EXPECT_NE(error.find("microphone"), std::string::npos) << error;
  EXPECT_NE(error.find("pulse: "), std::string::npos) << error;
  EXPECT_NE(error.find("alsa: "), std::string::npos) << error;
  EXPECT_FALSE(FileExists(path));
  StopLocalCapture();
  EXPECT_TRUE(WaitUntil([] { return GetProgress() == 100; }, 30s));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CaptureWithoutASoundServer,
    ::testing::Values(RefusingServer{"NoneListens", &NoServer, true},
                      RefusingServer{"ATcpPortRefuses", &RefusingTcpPort, true},
                      RefusingServer{"TheSocketClosesAtOnce", &ClosingServer, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureIdle, ProgressIsCompleteAndTheDisplayModeStays) {
  EXPECT_EQ(GetProgress(), 100);
  EXPECT_EQ(ChangeDisplayModeForRecord(), 0);
  EXPECT_EQ(ReSetDisplayModeForRecord(), 0);
  char info[kCaptureDeviceInfoBufferSize];
  EXPECT_EQ(GetAudioCaptureInfo(info), 1);
  EXPECT_STREQ(info, "default");
  EXPECT_EQ(GetVideoCaptureInfo(info), 1);
  EXPECT_STRNE(info, "");
  EXPECT_EQ(StopLocalCapture(), 0);
}

}  // namespace
}  // namespace recorder_test
