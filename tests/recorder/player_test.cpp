// The player layer against short MP4 files made by ffmpeg (a picture that
// changes all over with every frame, a key frame every second, a tone), with and
// without a PulseAudio server of the test's own. ffprobe gives the duration
// and ffmpeg the picture expected at a time; what the server plays is recorded
// from its output's monitor. The test's thread owns the player, as the
// window's thread does: it pumps the player whenever the player wakes it.
#include "platform/player/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "recorder/media.h"
#include "recorder/media_check.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace {

using media_test::MediaSpec;
using media_test::Probe;
using media_test::Quote;
using media_test::TestMedia;
using platform::Player;
using platform::PlayerPicture;
using test_support::Capture;
using test_support::PulseServer;
using test_support::TempDir;

constexpr int kFps = 25;
constexpr int kToneHz = 660;

// Three seconds, 25 pictures a second.
std::string Clip() {
  MediaSpec spec;
  spec.seconds = 3;
  spec.width = 160;
  spec.height = 120;
  spec.fps = kFps;
  spec.toneHz = kToneHz;
  // A fixed seed: programs that make the clip at once make the same one.
  spec.picture = "cellauto=seed=1";
  return TestMedia(spec);
}

// What the player reported. Waiting pumps the player on the test's thread
// each time it wakes, so every report arrives on this thread.
class Reports {
 public:
  Player::Callbacks callbacks() {
    Player::Callbacks c;
    c.wake = [this] {
      {
        std::lock_guard lock(mutex_);
        woken_ = true;
      }
      changed_.notify_all();
    };
    c.status = [this](Player::Status s) { statuses_.push_back(s); };
    c.duration = [this](int64_t ms) { durations_.push_back(ms); };
    c.position = [this](int64_t ms) { positions_.push_back(ms); };
    c.picture = [this](const PlayerPicture& p) { pictures_.push_back(p); };
    return c;
  }
  void Attach(Player* player) { player_ = player; }
  // A player that reports here, opening the file at path.
  std::unique_ptr<Player> Open(const std::string& path) {
    auto player = std::make_unique<Player>(callbacks());
    Attach(player.get());
    player->Open(path);
    return player;
  }

  bool Wait(const std::function<bool()>& condition, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (player_ != nullptr) player_->Pump();
      if (condition()) return true;
      std::unique_lock lock(mutex_);
      if (!changed_.wait_until(lock, deadline, [&] { return woken_; })) return false;
      woken_ = false;
    }
  }
  bool WaitStatus(Player::Status status) {
    return Wait([&] { return std::count(statuses_.begin(), statuses_.end(), status) > 0; });
  }
  // Until the newest picture is the expected one.
  bool WaitPictureOf(const std::string& expected);

  std::vector<Player::Status> statuses_;
  std::vector<int64_t> durations_;
  std::vector<int64_t> positions_;
  std::vector<PlayerPicture> pictures_;

 private:
  Player* player_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool woken_ = false;  // guarded by mutex_
};

// The picture at ms as ffmpeg decodes it, in the player's pixel layout.
std::string FfmpegPicture(const std::string& path, int64_t ms) {
  static const std::string all = Capture("ffmpeg -v error -i " + Quote(path) +
                                         " -f rawvideo -pix_fmt bgra - 2>/dev/null");
  const size_t size = 160 * 120 * 4;
  const size_t at = static_cast<size_t>(ms * kFps / 1000) * size;
  return at + size <= all.size() ? all.substr(at, size) : std::string();
}

constexpr double kSamePicture = 4.0;  // mean difference per colour byte

// Mean difference per colour byte between a picture and ffmpeg's (alpha left
// out); large when the sizes differ.
double Difference(const PlayerPicture& picture, const std::string& expected) {
  if (picture.pixels == nullptr ||
      expected.size() != static_cast<size_t>(picture.width) * picture.height * 4) {
    return 255;
  }
  double sum = 0;
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t* line = picture.pixels.get() + static_cast<size_t>(y) * picture.stride;
    for (int x = 0; x < picture.width * 4; ++x) {
      if (x % 4 == 3) continue;
      sum += std::abs(line[x] - static_cast<uint8_t>(expected[(y * picture.width) * 4 + x]));
    }
  }
  return sum / (picture.width * picture.height * 3.0);
}

bool Reports::WaitPictureOf(const std::string& expected) {
  return Wait([&] {
    return !pictures_.empty() && Difference(pictures_.back(), expected) < kSamePicture;
  });
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clip_ = Clip();
    ASSERT_FALSE(clip_.empty());
    // No sound server unless a test starts one: its clients find none.
    ::setenv("PULSE_SERVER", ("unix:" + dir_ / "none").c_str(), 1);
  }
  void WithSoundServer() {
    pulse_ = std::make_unique<PulseServer>(dir_, PulseServer::kToneModules);
    ASSERT_TRUE(pulse_->Ready()) << pulse_->Log();
  }
  std::unique_ptr<Player> OpenClip(const std::string& path) { return reports_.Open(path); }

  TempDir dir_{"player"};
  std::string clip_;
  Reports reports_;  // before the player, which reports to it
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(PlayerTest, OpensWithTheDurationAndTheFirstPicture) {
  auto player = OpenClip(clip_);
  ASSERT_TRUE(reports_.WaitStatus(Player::Status::Loaded));
  const double seconds = Probe(clip_).Duration();
  EXPECT_NEAR(player->Duration(), seconds * 1000, 1000.0 / kFps);
  EXPECT_EQ(reports_.durations_, std::vector<int64_t>{player->Duration()});
  EXPECT_EQ(reports_.statuses_.front(), Player::Status::Loading);
  ASSERT_TRUE(reports_.Wait([&] { return !reports_.pictures_.empty(); }));
  const PlayerPicture& first = reports_.pictures_.front();
  EXPECT_EQ(first.width, 160);
  EXPECT_EQ(first.height, 120);
  EXPECT_LT(Difference(first, FfmpegPicture(clip_, 0)), kSamePicture);
  EXPECT_EQ(player->state(), Player::State::Stopped);
  EXPECT_EQ(player->Position(), 0);
}

TEST_F(PlayerTest, SeekWhilePausedShowsThePictureThere) {
  auto player = OpenClip(clip_);
  ASSERT_TRUE(reports_.WaitPictureOf(FfmpegPicture(clip_, 0)));
  player->Pause();
  EXPECT_EQ(player->state(), Player::State::Paused);
  // Into a second, on a key frame, just before one, and on the last picture.
  const int64_t targets[] = {1520, 2000, 1960, 2960, 440};
  for (const int64_t target : targets) {
    SCOPED_TRACE(target);
    const size_t positions = reports_.positions_.size();
    player->Seek(target);
    EXPECT_EQ(player->Position(), target);
    // The seek is reported once done, and its picture shows.
    ASSERT_TRUE(reports_.Wait([&] {
      return reports_.positions_.size() > positions && reports_.positions_.back() == target;
    }));
    const std::string expected = FfmpegPicture(clip_, target);
    ASSERT_TRUE(reports_.WaitPictureOf(expected));
    // Not a neighbour: the picture one frame away differs plainly.
    const int64_t neighbour = target + (target >= 2900 ? -1000 : 1000) / kFps;
    EXPECT_GT(Difference(reports_.pictures_.back(), FfmpegPicture(clip_, neighbour)), 30.0);
  }
  EXPECT_EQ(player->state(), Player::State::Paused);
}

TEST_F(PlayerTest, PauseHoldsThePositionAndStopGoesBackToTheStart) {
  auto player = OpenClip(clip_);
  player->Play();
  EXPECT_EQ(player->state(), Player::State::Playing);
  ASSERT_TRUE(reports_.Wait([&] { return player->Position() >= 400; }));
  size_t positions = reports_.positions_.size();
  player->Pause();
  const int64_t held = player->Position();
  EXPECT_GE(held, 400);
  EXPECT_EQ(player->state(), Player::State::Paused);
  // The pause is reported with its position, which stays.
  ASSERT_TRUE(reports_.Wait([&] {
    return reports_.positions_.size() > positions && reports_.positions_.back() == held;
  }));
  EXPECT_EQ(player->Position(), held);

  positions = reports_.positions_.size();
  player->Stop();
  EXPECT_EQ(player->state(), Player::State::Stopped);
  EXPECT_EQ(player->Position(), 0);
  ASSERT_TRUE(reports_.Wait(
      [&] { return reports_.positions_.size() > positions && reports_.positions_.back() == 0; }));
  ASSERT_TRUE(reports_.WaitPictureOf(FfmpegPicture(clip_, 0)));
  EXPECT_EQ(player->Position(), 0);
}

// The share of 20 ms blocks of a raw recording (16-bit mono at 48 kHz) in
// which the tone sounds, in seconds.
double ToneSeconds(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  return recorder_test::ToneBlocks(samples, 0, samples.size(), kToneHz) * samples.size() / 48000.0;
}

// Plays to the end, then once more from the start; with a sound server, the
// clip's tone reaches the server's output.
class PlayerEndTest : public PlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerEndTest, PlaysToTheEndThenAgainFromTheStart) {
  std::unique_ptr<test_support::ChildProcess> recorder;
  const std::string heard = dir_ / "heard.raw";
  if (GetParam()) {
    WithSoundServer();
    // What the server's output plays, recorded from before the start to
    // after the end: a recording client started late would miss it.
    const std::string server = "unix:" + pulse_->socket();
    recorder = std::make_unique<test_support::ChildProcess>(
        "/usr/bin/parec",
        std::vector<std::string>{"--raw", "--rate=48000", "--channels=1", "--format=s16le",
                                 "--latency-msec=50", "--device=speaker.monitor", heard},
        test_support::EnvironmentWith({{"PULSE_SERVER", server}}), dir_ / "parec.log");
    ASSERT_TRUE(test_support::WaitUntil([&] {
      return Capture("PULSE_SERVER=" + Quote(server) +
                     " pactl list short source-outputs 2>/dev/null")
                 .find('\t') != std::string::npos;
    }));
  }
  auto player = OpenClip(clip_);
  ASSERT_TRUE(reports_.WaitStatus(Player::Status::Loaded));
  const int64_t duration = player->Duration();
  // Silent, the last second and a half; with sound, all of it.
  const int64_t from = GetParam() ? 0 : duration - 1500;
  player->Seek(from);
  player->Play();
  ASSERT_TRUE(reports_.WaitStatus(Player::Status::EndOfMedia));
  EXPECT_EQ(player->Position(), duration);
  EXPECT_EQ(player->state(), Player::State::Stopped);
  const std::vector<int64_t> positions = reports_.positions_;
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), duration);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // Pictures came while playing, and one of the clip's last two comes to
  // stand (the last may reach the output just after the end is reported; a
  // late picture is dropped to keep with the sound).
  EXPECT_GE(reports_.pictures_.size(), 3u);
  const int64_t last = (duration / (1000 / kFps) - 1) * (1000 / kFps);
  const std::string lastPicture = FfmpegPicture(clip_, last);
  const std::string beforeLast = FfmpegPicture(clip_, last - 1000 / kFps);
  EXPECT_TRUE(reports_.Wait([&] {
    const PlayerPicture& end = reports_.pictures_.back();
    return std::min(Difference(end, lastPicture), Difference(end, beforeLast)) < kSamePicture;
  }));
  if (GetParam()) {
    // The tone reaches the output (its last part once the server has
    // played what it holds). A starved machine may lose some of it where
    // the server ran dry, not most of it.
    const double wanted = (duration - from) / 1000.0 / 2;
    EXPECT_TRUE(test_support::WaitUntil([&] { return ToneSeconds(heard) >= wanted; }))
        << ToneSeconds(heard) << " s of tone heard, " << wanted << " s wanted";
  }

  // Again: from the start.
  player->Play();
  EXPECT_EQ(player->state(), Player::State::Playing);
  EXPECT_LT(player->Position(), 1000);
  ASSERT_TRUE(reports_.WaitPictureOf(FfmpegPicture(clip_, 0)));
}

// Played after a seek to its end or past it, whether paused, stopped or
// playing there, the file plays to its end, reports it, and plays again from
// the start.
TEST_P(PlayerEndTest, PlaysToTheEndAfterASeekToItsEnd) {
  if (GetParam()) WithSoundServer();
  const struct {
    const char* what;
    Player::State before;
    int64_t past;  // ms past the end sought to
  } rows[] = {
      {"paused, to the end", Player::State::Paused, 0},
      {"paused, past the end", Player::State::Paused, 5000},
      {"stopped, to the end", Player::State::Stopped, 0},
      {"playing, to the end", Player::State::Playing, 0},
      {"playing, past the end", Player::State::Playing, 5000},
  };
  const std::string first = FfmpegPicture(clip_, 0);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Reports reports;
    auto player = reports.Open(clip_);
    ASSERT_TRUE(reports.WaitStatus(Player::Status::Loaded));
    const int64_t duration = player->Duration();
    if (row.before == Player::State::Paused) player->Pause();
    if (row.before == Player::State::Stopped) player->Stop();
    if (row.before == Player::State::Playing) {
      player->Play();
      ASSERT_TRUE(reports.Wait([&] { return player->Position() >= 400; }));
    }
    player->Seek(duration + row.past);
    if (row.before != Player::State::Playing) {
      // The seek is done and reported where it stands.
      ASSERT_TRUE(reports.Wait([&] {
        return !reports.positions_.empty() && reports.positions_.back() == duration;
      }));
      player->Play();
    }
    ASSERT_TRUE(reports.WaitStatus(Player::Status::EndOfMedia)) << "at " << player->Position();
    EXPECT_EQ(player->state(), Player::State::Stopped);
    EXPECT_EQ(reports.positions_.back(), duration);
    EXPECT_EQ(std::count(reports.statuses_.begin(), reports.statuses_.end(),
                         Player::Status::EndOfMedia),
              1);
    // Again: from the start.
    player->Play();
    EXPECT_LT(player->Position(), 1000);
    ASSERT_TRUE(reports.WaitPictureOf(first));
  }
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayerEndTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithServer" : "Silent"; });

// A file opened in place of another plays to its own end, whatever state the
// other was left in: as the review plays a trimmed lesson after the whole one.
TEST_F(PlayerTest, AFileOpenedInPlaceOfAnotherPlaysToItsEnd) {
  WithSoundServer();
  MediaSpec spec;
  spec.seconds = 1;
  spec.width = 160;
  spec.height = 120;
  const std::string trimmed = TestMedia(spec);
  ASSERT_FALSE(trimmed.empty());
  enum Left { kLoading, kOpen, kPlaying, kPaused, kStopped, kAtTheEnd, kSeekedPastTheEnd };
  const struct {
    const char* what;
    Left left;
  } rows[] = {
      {"still loading", kLoading},
      {"open, never played", kOpen},
      {"playing", kPlaying},
      {"paused", kPaused},
      {"stopped", kStopped},
      {"played to its end", kAtTheEnd},
      {"paused, then sought past its end", kSeekedPastTheEnd},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Reports reports;
    auto player = reports.Open(clip_);
    if (row.left != kLoading) {
      ASSERT_TRUE(reports.WaitStatus(Player::Status::Loaded));
    }
    const int64_t duration = player->Duration();
    switch (row.left) {
      case kPlaying:
      case kPaused:
      case kStopped:
        player->Play();
        ASSERT_TRUE(reports.Wait([&] { return player->Position() >= 400; }));
        if (row.left == kPaused) player->Pause();
        if (row.left == kStopped) player->Stop();
        break;
      case kAtTheEnd:
        player->Seek(duration - 1000);
        player->Play();
        ASSERT_TRUE(reports.WaitStatus(Player::Status::EndOfMedia));
        // Until mpv has let the end play out and paused there itself: its
        // stream stands corked on the server.
        ASSERT_TRUE(test_support::WaitUntil([&] { return pulse_->StreamsCorked(); }));
        break;
      case kSeekedPastTheEnd: {
        player->Pause();
        const size_t positions = reports.positions_.size();
        player->Seek(duration + 5000);
        ASSERT_TRUE(reports.Wait([&] {
          return reports.positions_.size() > positions && reports.positions_.back() == duration;
        }));
        break;
      }
      case kLoading:
      case kOpen:
        break;
    }

    reports.statuses_.clear();
    reports.positions_.clear();
    player->Open(trimmed);
    player->Play();
    ASSERT_TRUE(reports.WaitStatus(Player::Status::EndOfMedia))
        << "at " << player->Position() << " ms";
    EXPECT_NEAR(player->Duration(), Probe(trimmed).Duration() * 1000, 100);
    EXPECT_EQ(reports.positions_.back(), player->Duration());
  }
}

TEST_F(PlayerTest, AFileThatIsNoVideoIsInvalid) {
  std::ofstream(dir_ / "noise.mp4") << std::string(5000, '\x17');
  const std::string sound = dir_ / "tone.m4a";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440 -t 1 " +
                         Quote(sound) + " 2>/dev/null")
                            .c_str()),
            0);
  for (const std::string& path : {dir_ / "noise.mp4", dir_ / "missing.mp4", sound}) {
    SCOPED_TRACE(path);
    Reports reports;
    auto player = reports.Open(path);
    ASSERT_TRUE(reports.WaitStatus(Player::Status::InvalidMedia));
    player->Play();
    EXPECT_EQ(player->state(), Player::State::Stopped);
    EXPECT_EQ(player->Duration(), 0);
    EXPECT_TRUE(reports.pictures_.empty());
    EXPECT_EQ(std::count(reports.statuses_.begin(), reports.statuses_.end(),
                         Player::Status::Loaded),
              0);
  }
}

// A call at once after play, or the player's end while it plays, returns and
// leaves the player usable; so with a sound server, and with one that has
// stopped answering.
enum class Server { None, Answering, Stalled };

class PlayerCallsTest : public PlayerTest, public ::testing::WithParamInterface<Server> {};

TEST_P(PlayerCallsTest, CallsRightAfterPlayReturn) {
  if (GetParam() != Server::None) WithSoundServer();
  if (GetParam() == Server::Stalled) {
    ASSERT_TRUE(pulse_->Stall());
  }
  enum Call { kStop, kPause, kSeek, kDestroy, kCalls };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Call call = static_cast<Call>(round % kCalls);
    // Half the rounds call once the first picture came while playing.
    const bool settled = round % 8 >= kCalls;
    Reports reports;
    auto player = reports.Open(clip_);
    player->Play();
    if (settled) {
      ASSERT_TRUE(reports.Wait([&] { return reports.positions_.size() > 1; }));
    }
    switch (call) {
      case kStop:
        player->Stop();
        EXPECT_EQ(player->Position(), 0);
        break;
      case kPause:
        player->Pause();
        EXPECT_EQ(player->state(), Player::State::Paused);
        break;
      case kSeek:
        player->Seek(2500);
        player->Play();
        player->Seek(300);
        break;
      case kDestroy:
        reports.Attach(nullptr);
        player.reset();
        continue;
      case kCalls:
        break;
    }
    // Still answering: a seek shows its picture.
    player->Pause();
    player->Seek(1000);
    ASSERT_TRUE(reports.WaitPictureOf(FfmpegPicture(clip_, 1000)));
  }
}

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
  const char* const names[] = {"NoServer", "Server", "StalledServer"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayerCallsTest,
                         ::testing::Values(Server::None, Server::Answering, Server::Stalled),
                         ServerName);

}  // namespace
