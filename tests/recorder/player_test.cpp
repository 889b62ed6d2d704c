// The player layer against short MP4 files made by ffmpeg (a picture that
// changes all over with every frame, a key frame every second, a tone), with and
// without a PulseAudio server of the test's own. ffprobe gives the duration
// and ffmpeg the picture expected at a time.
#include "platform/player/player.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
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

// What the player reported, waited for from the test's thread.
class Reports {
 public:
  Player::Callbacks callbacks() {
    Player::Callbacks c;
    c.status = [this](Player::Status s) { Add([&] { statuses_.push_back(s); }); };
    c.duration = [this](int64_t ms) { Add([&] { durations_.push_back(ms); }); };
    c.position = [this](int64_t ms) { Add([&] { positions_.push_back(ms); }); };
    c.picture = [this](const PlayerPicture& p) { Add([&] { pictures_.push_back(p); }); };
    return c;
  }

  bool Wait(const std::function<bool()>& condition, int timeoutMs = 20000) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), condition);
  }
  bool WaitStatus(Player::Status status) {
    return Wait([&] { return std::count(statuses_.begin(), statuses_.end(), status) > 0; });
  }
  // The first picture that arrives after the first `after` of them.
  bool WaitPicture(size_t after, PlayerPicture* picture) {
    if (!Wait([&] { return pictures_.size() > after; })) return false;
    std::lock_guard lock(mutex_);
    *picture = pictures_[after];
    return true;
  }
  template <typename T>
  T Get(const T Reports::*member) {
    std::lock_guard lock(mutex_);
    return this->*member;
  }

  std::vector<Player::Status> statuses_;
  std::vector<int64_t> durations_;
  std::vector<int64_t> positions_;
  std::vector<PlayerPicture> pictures_;

 private:
  void Add(const std::function<void()>& change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
};

// The picture at ms as ffmpeg decodes it, in the player's pixel layout.
std::string FfmpegPicture(const std::string& path, int64_t ms) {
  static const std::string all = Capture("ffmpeg -v error -i " + Quote(path) +
                                         " -f rawvideo -pix_fmt bgra - 2>/dev/null");
  const size_t size = 160 * 120 * 4;
  const size_t at = static_cast<size_t>(ms * kFps / 1000) * size;
  return at + size <= all.size() ? all.substr(at, size) : std::string();
}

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
  std::unique_ptr<Player> OpenClip(const std::string& path) {
    auto player = std::make_unique<Player>(reports_.callbacks());
    player->Open(path);
    return player;
  }

  TempDir dir_{"player"};
  std::string clip_;
  Reports reports_;
  std::unique_ptr<PulseServer> pulse_;
};

TEST_F(PlayerTest, OpensWithTheDurationAndTheFirstPicture) {
  auto player = OpenClip(clip_);
  ASSERT_TRUE(reports_.WaitStatus(Player::Status::Loaded));
  const double seconds = Probe(clip_).Duration();
  EXPECT_NEAR(player->Duration(), seconds * 1000, 1000.0 / kFps);
  EXPECT_EQ(reports_.Get(&Reports::durations_), std::vector<int64_t>{player->Duration()});
  EXPECT_EQ(reports_.Get(&Reports::statuses_).front(), Player::Status::Loading);
  PlayerPicture first;
  ASSERT_TRUE(reports_.WaitPicture(0, &first));
  EXPECT_EQ(first.ms, 0);
  EXPECT_EQ(first.width, 160);
  EXPECT_EQ(first.height, 120);
  EXPECT_LT(Difference(first, FfmpegPicture(clip_, 0)), 4.0);
  EXPECT_EQ(player->state(), Player::State::Stopped);
  EXPECT_EQ(player->Position(), 0);
}

TEST_F(PlayerTest, SeekWhilePausedShowsThePictureThere) {
  auto player = OpenClip(clip_);
  PlayerPicture picture;
  ASSERT_TRUE(reports_.WaitPicture(0, &picture));
  player->Pause();
  EXPECT_EQ(player->state(), Player::State::Paused);
  // Into a second, on a key frame, just before one, and on the last picture.
  const int64_t targets[] = {1520, 2000, 1960, 2960, 440};
  size_t seen = reports_.Get(&Reports::pictures_).size();
  for (const int64_t target : targets) {
    SCOPED_TRACE(target);
    player->Seek(target);
    EXPECT_EQ(player->Position(), target);
    ASSERT_TRUE(reports_.WaitPicture(seen++, &picture));
    EXPECT_EQ(picture.ms, target);
    EXPECT_LT(Difference(picture, FfmpegPicture(clip_, target)), 4.0);
    // Not a neighbour: the picture one frame away differs plainly.
    const int64_t neighbour = target + (target >= 2900 ? -1000 : 1000) / kFps;
    EXPECT_GT(Difference(picture, FfmpegPicture(clip_, neighbour)), 30.0);
  }
  EXPECT_EQ(player->state(), Player::State::Paused);
}

TEST_F(PlayerTest, PauseHoldsThePositionAndStopGoesBackToTheStart) {
  auto player = OpenClip(clip_);
  player->Play();
  EXPECT_EQ(player->state(), Player::State::Playing);
  ASSERT_TRUE(reports_.Wait([&] { return player->Position() >= 400; }));
  size_t positions = reports_.Get(&Reports::positions_).size();
  player->Pause();
  const int64_t held = player->Position();
  EXPECT_GE(held, 400);
  EXPECT_EQ(player->state(), Player::State::Paused);
  // The pause is reported with its position, which stays.
  ASSERT_TRUE(reports_.Wait([&] {
    return reports_.positions_.size() > positions && reports_.positions_.back() == held;
  }));
  const size_t pictures = reports_.Get(&Reports::pictures_).size();
  EXPECT_EQ(player->Position(), held);

  positions = reports_.Get(&Reports::positions_).size();
  player->Stop();
  EXPECT_EQ(player->state(), Player::State::Stopped);
  EXPECT_EQ(player->Position(), 0);
  PlayerPicture picture;
  ASSERT_TRUE(reports_.WaitPicture(pictures, &picture));
  EXPECT_EQ(picture.ms, 0);
  ASSERT_TRUE(reports_.Wait(
      [&] { return reports_.positions_.size() > positions && reports_.positions_.back() == 0; }));
}

// Plays to the end, then once more from the start; with a sound server, the
// clip's tone reaches the server.
class PlayerEndTest : public PlayerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlayerEndTest, PlaysToTheEndThenAgainFromTheStart) {
  if (GetParam()) WithSoundServer();
  auto player = OpenClip(clip_);
  ASSERT_TRUE(reports_.WaitStatus(Player::Status::Loaded));
  const int64_t duration = player->Duration();
  // Silent, the last second and a half; with sound, all of it, once the
  // server has the player's stream.
  const int64_t from = GetParam() ? 0 : duration - 1500;
  if (GetParam()) {
    ASSERT_TRUE(test_support::Eventually([&] {
      return Capture("PULSE_SERVER=" + Quote("unix:" + pulse_->socket()) +
                     " pactl list short sink-inputs 2>/dev/null")
                 .find('\t') != std::string::npos;
    }));
  }
  player->Seek(from);
  player->Play();
  std::string heard;
  if (GetParam()) {
    // What the server's speaker plays for a second.
    ASSERT_TRUE(reports_.Wait([&] { return player->Position() >= from + 200; }));
    heard = Capture("PULSE_SERVER=" + Quote("unix:" + pulse_->socket()) +
                    " ffmpeg -v error -f pulse -i speaker.monitor -t 1 -ac 1 -ar 48000 -f s16le - "
                    "2>/dev/null");
  }
  ASSERT_TRUE(reports_.WaitStatus(Player::Status::EndOfMedia));
  EXPECT_EQ(player->Position(), duration);
  EXPECT_EQ(player->state(), Player::State::Stopped);
  const std::vector<int64_t> positions = reports_.Get(&Reports::positions_);
  ASSERT_FALSE(positions.empty());
  EXPECT_EQ(positions.back(), duration);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // Pictures came while playing, the last of the clip among them.
  const std::vector<PlayerPicture> pictures = reports_.Get(&Reports::pictures_);
  ASSERT_GE(pictures.size(), 3u);
  EXPECT_GE(pictures.back().ms, duration - 2 * 1000 / kFps);
  if (GetParam()) {
    std::vector<int16_t> samples(heard.size() / 2);
    std::memcpy(samples.data(), heard.data(), samples.size() * 2);
    // A loaded machine may starve the sound now and then; the tone is there.
    EXPECT_GE(recorder_test::ToneBlocks(samples, 0, samples.size(), kToneHz), 0.1)
        << samples.size() << " samples";
  }

  // Again: from the start.
  const size_t seen = pictures.size();
  player->Play();
  EXPECT_EQ(player->state(), Player::State::Playing);
  EXPECT_LT(player->Position(), 1000);
  PlayerPicture picture;
  ASSERT_TRUE(reports_.WaitPicture(seen, &picture));
  EXPECT_EQ(picture.ms, 0);
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayerEndTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithServer" : "Silent"; });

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
    Player player(reports.callbacks());
    player.Open(path);
    ASSERT_TRUE(reports.WaitStatus(Player::Status::InvalidMedia));
    player.Play();
    EXPECT_EQ(player.state(), Player::State::Stopped);
    EXPECT_EQ(player.Duration(), 0);
    EXPECT_TRUE(reports.Get(&Reports::pictures_).empty());
  }
}

// A call at once after play, or the player's end while it plays, returns and
// leaves the player usable; so with a sound server, and with one that has
// stopped answering.
enum class Server { None, Answering, Stalled };

// The process of the sound server listening on socket; -1: none.
pid_t ServerProcess(const std::string& socket) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream file(entry.path() / "cmdline");
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.rfind("/usr/bin/pulseaudio", 0) == 0 && line.find("socket=" + socket) != std::string::npos) {
      return pid;
    }
  }
  return -1;
}

class PlayerCallsTest : public PlayerTest, public ::testing::WithParamInterface<Server> {};

TEST_P(PlayerCallsTest, CallsRightAfterPlayReturn) {
  pid_t stalled = -1;
  if (GetParam() != Server::None) WithSoundServer();
  if (GetParam() == Server::Stalled) {
    stalled = ServerProcess(pulse_->socket());
    ASSERT_GT(stalled, 0);
    ASSERT_EQ(::kill(stalled, SIGSTOP), 0);
  }
  enum Call { kStop, kPause, kSeek, kDestroy, kCalls };
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const Call call = static_cast<Call>(round % kCalls);
    // Half the rounds call once the first picture came while playing.
    const bool settled = round % 8 >= kCalls;
    Reports reports;
    auto player = std::make_unique<Player>(reports.callbacks());
    player->Open(clip_);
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
        player.reset();
        continue;
      case kCalls:
        break;
    }
    // Still answering: a seek shows its picture.
    const size_t seen = reports.Get(&Reports::pictures_).size();
    player->Pause();
    player->Seek(1000);
    PlayerPicture picture;
    ASSERT_TRUE(reports.WaitPicture(seen, &picture));
    ASSERT_TRUE(reports.Wait([&] { return reports.pictures_.back().ms == 1000; }));
  }
  if (stalled > 0) ::kill(stalled, SIGCONT);
}

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
  const char* const names[] = {"NoServer", "Server", "StalledServer"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Sound, PlayerCallsTest,
                         ::testing::Values(Server::None, Server::Answering, Server::Stalled),
                         ServerName);

}  // namespace
