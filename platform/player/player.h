// Player layer: plays one video file with its sound over libmpv, which keeps
// sound and picture together on the sound clock, seeks exactly and stops at
// the end of the file. Pictures are drawn by mpv's software renderer into
// memory, so they show on any display and in a grab of a window.
//
// Threads: the player has an owner thread, which makes every call. mpv and
// the player's own helper report through the wake callback, from any thread;
// the owner then calls Pump on its own thread, which handles what came and
// draws the newest picture, reporting through the other callbacks (within
// Pump, so a callback may call the player back). No call waits on the file
// or the sound server: before a file is opened, a helper thread asks whether
// a sound server answers, and without an answer the file plays silently by
// the clock. Ending the player hands mpv to a closer thread of its own.
//
// Reports: the media status, the duration once a file is open, the position
// every 200 ms while playing and after every seek, stop and pause, and each
// picture drawn. After an open, a seek and a stop the picture at that
// position comes. Stop means pause and back to 0; play after the end of the
// media starts from the beginning, and play from the end (a seek there)
// reports the end as a play that reached it. Positions and durations are
// milliseconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

struct mpv_handle;
struct mpv_render_context;
struct mpv_event;

namespace platform {

// A picture: 32-bit pixels, bytes B, G, R and one byte of padding.
struct PlayerPicture {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes per line
  std::shared_ptr<uint8_t[]> pixels;
};

class Player {
 public:
  enum class Status { Loading, Loaded, EndOfMedia, InvalidMedia };
  enum class State { Stopped, Playing, Paused };

  struct Callbacks {
    // From any thread, also from within a call of the player: call Pump on
    // the owner's thread soon. Called once until Pump runs.
    std::function<void()> wake;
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
  // The room pictures are drawn for: they come at the largest size within it
  // with the video's aspect (exactly, where whole multiples of the video's
  // reduced sides fit); 0 x 0 (the default): the video's own size.
  void SetPictureSize(int width, int height);
  // Handles what was reported since the last wake; on the owner's thread.
  void Pump();

  // The state the last call asked for (the end of the media stops it).
  State state() const { return state_; }
  int64_t Position() const { return position_; }
  // 0 until the file is open.
  int64_t Duration() const { return duration_; }

 private:
  class SoundCheck;

  static void OnWake(void* self);
  void Wake();
  void StartFile();
  void Handle(const mpv_event& event);
  void HandleProperty(uint64_t id, const void* data, int format);
  void FileReady();
  void ReachedEnd();
  void SeekNow(int64_t ms);
  void SetPaused(bool paused);
  void ReportPosition(int64_t ms);
  void Draw();

  const Callbacks callbacks_;
  mpv_handle* mpv_ = nullptr;
  mpv_render_context* render_ = nullptr;
  std::atomic<bool> woken_{false};
  std::unique_ptr<SoundCheck> soundCheck_;

  // Owner's thread only.
  std::string path_;
  uint64_t opens_ = 0;        // every Open
  uint64_t started_ = 0;      // the Open whose file mpv was given
  int64_t entry_ = -1;        // mpv's playlist entry of that file, once known
  int64_t loadingEntry_ = -1; // the entry mpv is loading
  bool fileLoaded_ = false;   // mpv has loaded the entry
  int videoTrack_ = -1;       // -1 unknown, 0 none, 1 one
  bool loaded_ = false;       // reported Loaded
  bool invalid_ = false;
  State state_ = State::Stopped;
  bool ended_ = false;
  std::optional<int64_t> pendingSeek_;  // asked for before the file was loaded
  uint64_t plays_ = 0;         // plays that asked mpv whether it is at the end
  uint64_t seeks_ = 0;         // seeks sent to mpv
  uint64_t seekReplies_ = 0;   // of which mpv has taken
  bool seeking_ = false;       // a seek is under way: mpv's position is stale
  bool reportDue_ = false;     // the next position goes out at once
  int64_t position_ = 0;
  int64_t duration_ = 0;
  int64_t lastReport_ = 0;  // steady milliseconds of the last position report
  int videoWidth_ = 0;
  int videoHeight_ = 0;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  bool drawDue_ = false;  // a picture to draw once its size is known
  bool shown_ = false;    // a picture of this file was drawn
  std::shared_ptr<uint8_t[]> spare_;  // the last picture's pixels, reused when free
  size_t spareSize_ = 0;
};

}  // namespace platform
