// Player layer: plays one video file (with its sound, when it has any) over
// FFmpeg's libraries and PulseAudio. The player owns one decode thread and,
// from the first Open on, one sound thread; every call returns at once,
// whatever the file or the sound server do, and the destructor, Open, Seek and
// Stop end the work in hand promptly.
//
// Reports arrive through the callbacks, on the player's own thread and never
// under the player's lock (a callback may call the player back): the media
// status, the duration once a file is open, the position every 200 ms while
// playing and after every seek, stop and pause, and each picture to show.
// After an open, a seek and a stop, the picture at that position comes.
//
// Playing is paced by the steady clock from where it started; the sound goes
// to the sound server at its own pace and the file plays silently when no
// server answers. Late pictures are dropped. Stop means pause and back to 0;
// play after the end of the media starts from the beginning. A seek lands on
// the key frame at or before the target and decodes forward to the target.
// Positions and durations are in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace platform {

// A picture: 32-bit pixels, bytes B, G, R, 0xff (a little-endian 0xffRRGGBB).
struct PlayerPicture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per line
  int64_t ms = 0;  // its time in the file
  std::shared_ptr<uint8_t[]> pixels;
};

class Player {
 public:
  enum class Status { Loading, Loaded, EndOfMedia, InvalidMedia };
  enum class State { Stopped, Playing, Paused };

  struct Callbacks {
    std::function<void(Status)> status;
    std::function<void(int64_t)> duration;
    std::function<void(int64_t)> position;
    std::function<void(const PlayerPicture&)> picture;
  };

  explicit Player(Callbacks callbacks);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Opens a file in place of the current one; stopped at 0 once loaded.
  void Open(const std::string& path);
  // Starts or resumes (once the file is loaded).
  void Play();
  void Pause();
  void Stop();
  // Clamped to the file's length once that is known.
  void Seek(int64_t ms);

  // The state the last call asked for (the end of the media stops it).
  State state() const;
  int64_t Position() const;
  // 0 until the file is open.
  int64_t Duration() const;

 private:
  class Decoder;
  class Sound;
  using Clock = std::chrono::steady_clock;

  void Run();
  int64_t PositionLocked(Clock::time_point now) const;

  const Callbacks callbacks_;
  std::unique_ptr<Sound> sound_;  // made and used by the decode thread

  // What the caller asked for; guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool quit_ = false;
  uint64_t serial_ = 0;  // every call
  std::string path_;
  State state_ = State::Stopped;
  bool ended_ = false;
  std::optional<int64_t> seek_;
  int64_t base_ = 0;                       // the position when the clock runs from since_
  std::optional<Clock::time_point> since_;  // set by the decode thread once playing
  int64_t duration_ = 0;
  bool invalid_ = false;
  // Changed under the lock, read by the decode thread without it to drop the
  // work in hand: the destructor, every Open, and every call that seeks.
  std::atomic<bool> quitting_{false};
  std::atomic<uint64_t> opens_{0};
  std::atomic<uint64_t> seeks_{0};

  std::thread thread_;
};

}  // namespace platform
