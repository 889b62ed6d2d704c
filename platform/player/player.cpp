// The player over libmpv: the core with its software renderer, a helper
// thread that asks for the sound server before a file is opened, and the
// closer thread that ends cores off their owners' threads.
#include "platform/player/player.h"

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <new>
#include <numeric>
#include <tuple>
#include <utility>

#include "platform/audio/audio.h"
#include "platform/sync/mutex.h"

namespace platform {

namespace {

constexpr int64_t kReportIntervalMs = 200;
// How long a sound server may take to answer before a file plays without it.
constexpr std::chrono::seconds kSoundServerBound{3};
// Pictures larger than this are not drawn.
constexpr int kMaxSide = 16384;
// Pixel rows start on this boundary, as mpv's renderer prefers.
constexpr size_t kRowAlign = 64;

// What an asynchronous request's reply belongs to: the kind in the low byte,
// the count of the request above it.
enum Reply : uint64_t {
  kLoadReply = 1,
  kSeekReply,
  kVideoTrackReply,
  kWidthReply,
  kHeightReply,
  kDurationReply,
  kEndReply,
};
uint64_t ReplyTag(Reply kind, uint64_t count) { return count << 8 | kind; }

// The properties the player watches.
enum Property : uint64_t { kTimePos = 1, kEofReached, kWidth, kHeight };

int64_t ToMs(double seconds) { return std::llround(seconds * 1000); }

// The largest size within box x boxHeight with the video's aspect: exactly
// its aspect where whole multiples of its reduced sides fit, else as near as
// whole pixels allow.
std::pair<int, int> FitPicture(int width, int height, int box, int boxHeight) {
  const int common = std::gcd(width, height);
  const int a = width / common;
  const int b = height / common;
  const int times = std::min(box / a, boxHeight / b);
  if (times >= 1) return {times * a, times * b};
  const double scale = std::min(static_cast<double>(box) / width,
                                static_cast<double>(boxHeight) / height);
  return {std::max(1, static_cast<int>(std::lround(width * scale))),
          std::max(1, static_cast<int>(std::lround(height * scale)))};
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Ends mpv cores on a thread of its own, in the order they came: freeing the
// renderer and ending the core wait for the core, and the core may be
// waiting on the sound server. The thread runs from the first core handed
// over; the closer finishes the cores still queued and joins it at exit.
class Closer {
 public:
  static Closer& Instance() {
    static Closer closer;
    return closer;
  }

  void Add(mpv_handle* mpv, mpv_render_context* render) EXCLUDES(mutex_) {
    {
      platform::MutexLock lock(mutex_);
      queue_.emplace_back(mpv, render);
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    wake_.NotifyOne();
  }

  ~Closer() {
    {
      platform::MutexLock lock(mutex_);
      quit_ = true;
    }
    wake_.NotifyOne();
    if (thread_.joinable()) thread_.join();
  }

 private:
  Closer() = default;

  void Run() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    for (;;) {
      while (!quit_ && queue_.empty()) wake_.Wait(mutex_);
      if (queue_.empty()) return;
      const auto [mpv, render] = queue_.front();
      queue_.pop_front();
      lock.Unlock();
      // The renderer goes before its core.
      mpv_render_context_free(render);
      mpv_terminate_destroy(mpv);
      lock.Lock();
    }
  }

  platform::Mutex mutex_;
  platform::CondVar wake_;  // a core queued, or the quit
  std::deque<std::pair<mpv_handle*, mpv_render_context*>> queue_ GUARDED_BY(mutex_);
  bool quit_ GUARDED_BY(mutex_) = false;
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace

// ---- Sound server check ----

// Asks on a thread of its own whether a sound server answers, once for each
// file; a newer question ends the one under way. done is called with no lock
// held when an answer is ready.
class Player::SoundCheck {
 public:
  explicit SoundCheck(std::function<void()> done)
      : done_(std::move(done)), thread_([this] { Run(); }) {}

  ~SoundCheck() {
    {
      platform::MutexLock lock(mutex_);
      quit_ = true;
    }
    abandon_ = true;
    wake_.NotifyOne();
    thread_.join();
  }

  void Ask(uint64_t id) EXCLUDES(mutex_) {
    {
      platform::MutexLock lock(mutex_);
      asked_ = id;
    }
    abandon_ = true;
    wake_.NotifyOne();
  }

  // The newest answer not yet taken: the question's id and whether a server
  // answered.
  std::optional<std::pair<uint64_t, bool>> Take() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return std::exchange(answer_, std::nullopt);
  }

 private:
  void Run() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    uint64_t answered = 0;
    for (;;) {
      while (!quit_ && asked_ == answered) wake_.Wait(mutex_);
      if (quit_) return;
      const uint64_t id = asked_;
      abandon_ = false;
      lock.Unlock();
      const bool answers = PulseServerAnswers(kSoundServerBound, &abandon_);
      lock.Lock();
      if (quit_) return;
      if (asked_ != id) continue;  // a newer question came meanwhile
      answered = id;
      answer_ = std::make_pair(id, answers);
      lock.Unlock();
      done_();
      lock.Lock();
    }
  }

  const std::function<void()> done_;
  platform::Mutex mutex_;
  platform::CondVar wake_;  // a question, or the quit
  uint64_t asked_ GUARDED_BY(mutex_) = 0;
  bool quit_ GUARDED_BY(mutex_) = false;
  std::optional<std::pair<uint64_t, bool>> answer_ GUARDED_BY(mutex_);
  std::atomic<bool> abandon_{false};  // ends the check under way
  std::thread thread_;
};

// ---- Player ----

Player::Player(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  mpv_ = mpv_create();
  if (mpv_ == nullptr) return;
  const std::pair<const char*, const char*> options[] = {
      // Nothing from the user's mpv set-up, no terminal, no keys, no scripts.
      {"config", "no"},
      {"terminal", "no"},
      {"input-default-bindings", "no"},
      {"input-vo-keyboard", "no"},
      {"osc", "no"},
      {"load-scripts", "no"},
      {"load-stats-overlay", "no"},
      {"load-osd-console", "no"},
      {"ytdl", "no"},
      {"sub-auto", "no"},
      {"audio-file-auto", "no"},
      {"audio-display", "no"},
      {"osd-level", "0"},
      {"hwdec", "no"},
      // Pictures into memory through the render API; drawn when due, so the
      // drawing never waits.
      {"vo", "libmpv"},
      {"video-timing-offset", "0"},
      // Stays with no file, opens paused, seeks exactly, pauses at the end.
      {"idle", "yes"},
      {"pause", "yes"},
      {"hr-seek", "yes"},
      {"keep-open", "yes"},
      {"ao", "null"},
      {"audio-client-name", "Selvane"},
  };
  for (const auto& [name, value] : options) mpv_set_option_string(mpv_, name, value);
  if (mpv_initialize(mpv_) < 0) {
    mpv_terminate_destroy(mpv_);
    mpv_ = nullptr;
    return;
  }
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  if (mpv_render_context_create(&render_, mpv_, params) < 0) render_ = nullptr;
  mpv_observe_property(mpv_, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
  mpv_observe_property(mpv_, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
  mpv_observe_property(mpv_, kWidth, "dwidth", MPV_FORMAT_INT64);
  mpv_observe_property(mpv_, kHeight, "dheight", MPV_FORMAT_INT64);
  mpv_set_wakeup_callback(mpv_, &Player::OnWake, this);
  if (render_ != nullptr) mpv_render_context_set_update_callback(render_, &Player::OnWake, this);
  soundCheck_ = std::make_unique<SoundCheck>([this] { Wake(); });
}

Player::~Player() {
  soundCheck_.reset();
  if (mpv_ == nullptr) return;
  // No callback reaches this object from here on.
  mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
  if (render_ != nullptr) mpv_render_context_set_update_callback(render_, nullptr, nullptr);
  Closer::Instance().Add(mpv_, render_);
}

void Player::OnWake(void* self) { static_cast<Player*>(self)->Wake(); }

void Player::Wake() {
  if (!woken_.exchange(true) && callbacks_.wake) callbacks_.wake();
}

void Player::Open(const std::string& path) {
  path_ = path;
  ++opens_;
  entry_ = -1;
  fileLoaded_ = false;
  videoTrack_ = -1;
  loaded_ = false;
  invalid_ = false;
  state_ = State::Stopped;
  ended_ = false;
  pendingSeek_.reset();
  seeking_ = false;
  reportDue_ = false;
  position_ = 0;
  duration_ = 0;
  drawDue_ = false;
  shown_ = false;
  if (mpv_ == nullptr) {
    invalid_ = true;
    if (callbacks_.status) callbacks_.status(Status::InvalidMedia);
    return;
  }
  SetPaused(true);
  if (callbacks_.status) callbacks_.status(Status::Loading);
  soundCheck_->Ask(opens_);
}

void Player::Play() {
  if (state_ == State::Playing || invalid_) return;
  if (ended_) {
    ended_ = false;
    SeekNow(0);
  }
  state_ = State::Playing;
  lastReport_ = SteadyMs();
  // Until the file is given to mpv, mpv still holds the one before, which
  // must not play on; StartFile lets the new one play.
  if (started_ == opens_) SetPaused(false);
  // mpv tells of its end when it gets there while playing. An end it got to
  // while paused (a seek to the end or past it) it never tells, and playing
  // on from there tells nothing either: asked right after the unpause, it
  // answers whether it stands at its end.
  if (loaded_) {
    mpv_get_property_async(mpv_, ReplyTag(kEndReply, ++plays_), "eof-reached", MPV_FORMAT_FLAG);
  }
}

void Player::Pause() {
  if (state_ == State::Paused || invalid_) return;
  state_ = State::Paused;
  SetPaused(true);
  reportDue_ = true;
  Wake();
}

void Player::Stop() {
  state_ = State::Stopped;
  ended_ = false;
  SetPaused(true);
  if (!invalid_) SeekNow(0);
}

void Player::Seek(int64_t ms) {
  if (invalid_) return;
  ms = std::max<int64_t>(ms, 0);
  if (duration_ > 0) ms = std::min(ms, duration_);
  ended_ = false;
  SeekNow(ms);
}

void Player::SetPictureSize(int width, int height) {
  pictureWidth_ = std::max(width, 0);
  pictureHeight_ = std::max(height, 0);
  // The picture shown is drawn again at the new size.
  if (shown_) {
    drawDue_ = true;
    Wake();
  }
}

void Player::SeekNow(int64_t ms) {
  position_ = ms;
  if (!loaded_) {
    pendingSeek_ = ms;
    return;
  }
  seeking_ = true;
  reportDue_ = true;
  const std::string seconds = std::to_string(static_cast<double>(ms) / 1000.0);
  const char* args[] = {"seek", seconds.c_str(), "absolute+exact", nullptr};
  mpv_command_async(mpv_, ReplyTag(kSeekReply, ++seeks_), args);
}

void Player::SetPaused(bool paused) {
  if (mpv_ == nullptr) return;
  int flag = paused ? 1 : 0;
  mpv_set_property_async(mpv_, 0, "pause", MPV_FORMAT_FLAG, &flag);
}

void Player::StartFile() {
  const std::optional<std::pair<uint64_t, bool>> answer = soundCheck_->Take();
  if (!answer || answer->first != opens_ || started_ == opens_) return;
  started_ = opens_;
  // The sound server only when it answered: mpv would wait for one that does
  // not.
  const char* out = answer->second ? "pulse,null" : "null";
  mpv_set_property_async(mpv_, 0, "ao", MPV_FORMAT_STRING, &out);
  const char* args[] = {"loadfile", path_.c_str(), "replace", nullptr};
  mpv_command_async(mpv_, ReplyTag(kLoadReply, opens_), args);
  // Only after the load: a file before at its end would be paused again by
  // mpv itself, and mpv carries the pause over to the next file.
  if (state_ == State::Playing) SetPaused(false);
}

void Player::Pump() {
  woken_ = false;
  if (mpv_ == nullptr) return;
  StartFile();
  for (;;) {
    const mpv_event* event = mpv_wait_event(mpv_, 0);
    if (event->event_id == MPV_EVENT_NONE) break;
    Handle(*event);
  }
  if (render_ != nullptr && (mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME) != 0) {
    drawDue_ = true;
  }

  // A pause's position, once no seek is under way.
  if (reportDue_ && loaded_ && !seeking_ && state_ != State::Playing) ReportPosition(position_);
  // Drawn only once mpv has said it has a picture of the file: before, the
  // drawing would be black.
  if (drawDue_ && loaded_) Draw();
}

void Player::Handle(const mpv_event& event) {
  const uint64_t kind = event.reply_userdata & 0xff;
  const uint64_t count = event.reply_userdata >> 8;
  switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY: {
      if (kind == kSeekReply) {
        seekReplies_ = std::max(seekReplies_, count);
        break;
      }
      if (kind != kLoadReply || count != opens_) break;
      const auto* reply = static_cast<const mpv_event_command*>(event.data);
      if (event.error >= 0 && reply->result.format == MPV_FORMAT_NODE_MAP) {
        const mpv_node_list* map = reply->result.u.list;
        for (int i = 0; i < map->num; ++i) {
          if (std::string_view(map->keys[i]) == "playlist_entry_id" &&
              map->values[i].format == MPV_FORMAT_INT64) {
            entry_ = map->values[i].u.int64;
          }
        }
      }
      if (entry_ < 0 && !invalid_) {
        invalid_ = true;
        if (callbacks_.status) callbacks_.status(Status::InvalidMedia);
      }
      break;
    }
    case MPV_EVENT_START_FILE:
      loadingEntry_ = static_cast<const mpv_event_start_file*>(event.data)->playlist_entry_id;
      break;
    case MPV_EVENT_FILE_LOADED:
      if (entry_ < 0 || loadingEntry_ != entry_) break;
      fileLoaded_ = true;
      // Asked afresh for this file: a watched value that did not change
      // from the last file would not be reported. The picture size is the
      // file's until the output reports its own, which it does only after
      // the first picture was drawn. The duration's answer comes last.
      mpv_get_property_async(mpv_, ReplyTag(kVideoTrackReply, opens_), "vid", MPV_FORMAT_NODE);
      mpv_get_property_async(mpv_, ReplyTag(kWidthReply, opens_), "width", MPV_FORMAT_INT64);
      mpv_get_property_async(mpv_, ReplyTag(kHeightReply, opens_), "height", MPV_FORMAT_INT64);
      mpv_get_property_async(mpv_, ReplyTag(kDurationReply, opens_), "duration",
                             MPV_FORMAT_DOUBLE);
      break;
    case MPV_EVENT_END_FILE: {
      const auto* end = static_cast<const mpv_event_end_file*>(event.data);
      if (end->playlist_entry_id != entry_ || end->reason != MPV_END_FILE_REASON_ERROR ||
          invalid_ || loaded_) {
        break;
      }
      invalid_ = true;
      state_ = State::Stopped;
      if (callbacks_.status) callbacks_.status(Status::InvalidMedia);
      break;
    }
    case MPV_EVENT_GET_PROPERTY_REPLY: {
      const auto* property = static_cast<const mpv_event_property*>(event.data);
      if (kind == kEndReply) {
        // The newest play's answer, taken as the watched value is: not
        // after a pause, stop or seek since.
        if (count == plays_ && event.error >= 0) {
          HandleProperty(kEofReached, property->data, property->format);
        }
        break;
      }
      if (count != opens_ || !fileLoaded_) break;
      if (kind == kVideoTrackReply) {
        // A track number, or "no" (a flag) for a file without pictures.
        const auto* node = static_cast<const mpv_node*>(property->data);
        videoTrack_ = event.error >= 0 && property->format == MPV_FORMAT_NODE &&
                              node->format == MPV_FORMAT_INT64
                          ? 1
                          : 0;
      } else if (kind == kWidthReply || kind == kHeightReply) {
        if (event.error >= 0) {
          HandleProperty(kind == kWidthReply ? kWidth : kHeight, property->data, property->format);
        }
      } else if (kind == kDurationReply) {
        if (event.error >= 0 && property->format == MPV_FORMAT_DOUBLE) {
          duration_ = std::max<int64_t>(ToMs(*static_cast<const double*>(property->data)), 0);
        }
        // The other answers were asked first and have come.
        FileReady();
      }
      break;
    }
    case MPV_EVENT_PLAYBACK_RESTART:
      // The picture of a start or a seek has gone to the output by now. When
      // the owner's thread was busy, mpv has stopped waiting for it to be
      // drawn and says no more of it; it is drawn all the same.
      drawDue_ = true;
      if (seeking_ && seekReplies_ == seeks_) {
        seeking_ = false;
        if (reportDue_) ReportPosition(position_);
      }
      break;
    case MPV_EVENT_PROPERTY_CHANGE: {
      const auto* property = static_cast<const mpv_event_property*>(event.data);
      HandleProperty(event.reply_userdata, property->data, property->format);
      break;
    }
    default:
      break;
  }
}

void Player::FileReady() {
  if (loaded_ || invalid_) return;
  if (videoTrack_ != 1) {
    // Sound alone is no lesson: nothing plays.
    invalid_ = true;
    state_ = State::Stopped;
    duration_ = 0;
    const char* args[] = {"stop", nullptr};
    mpv_command_async(mpv_, 0, args);
    if (callbacks_.status) callbacks_.status(Status::InvalidMedia);
    return;
  }
  loaded_ = true;
  if (duration_ > 0) position_ = std::min(position_, duration_);
  if (pendingSeek_) {
    SeekNow(std::min(*pendingSeek_, duration_ > 0 ? duration_ : *pendingSeek_));
    pendingSeek_.reset();
  }
  if (callbacks_.duration) callbacks_.duration(duration_);
  if (callbacks_.status) callbacks_.status(Status::Loaded);
}

void Player::HandleProperty(uint64_t id, const void* data, int format) {
  switch (id) {
    case kTimePos:
      // While stopped, paused or seeking the position is the one asked for.
      if (format != MPV_FORMAT_DOUBLE || !loaded_ || seeking_ || state_ != State::Playing) break;
      position_ = std::max<int64_t>(ToMs(*static_cast<const double*>(data)), 0);
      if (duration_ > 0) position_ = std::min(position_, duration_);
      if (SteadyMs() - lastReport_ >= kReportIntervalMs) ReportPosition(position_);
      break;
    case kEofReached:
      if (format == MPV_FORMAT_FLAG && *static_cast<const int*>(data) != 0 && loaded_ &&
          !seeking_ && state_ == State::Playing) {
        ReachedEnd();
      }
      break;
    case kWidth:
    case kHeight: {
      const int64_t value = format == MPV_FORMAT_INT64 ? *static_cast<const int64_t*>(data) : 0;
      const int side = value > 0 && value <= kMaxSide ? static_cast<int>(value) : 0;
      (id == kWidth ? videoWidth_ : videoHeight_) = side;
      break;
    }
    default:
      break;
  }
}

void Player::ReachedEnd() {
  // mpv has paused on the last picture, which a busy owner may have missed.
  drawDue_ = true;
  state_ = State::Stopped;
  ended_ = true;
  position_ = duration_;
  ReportPosition(duration_);
  if (callbacks_.status) callbacks_.status(Status::EndOfMedia);
}

void Player::ReportPosition(int64_t ms) {
  reportDue_ = false;
  lastReport_ = SteadyMs();
  if (callbacks_.position) callbacks_.position(ms);
}

void Player::Draw() {
  if (render_ == nullptr) return;
  if (videoWidth_ <= 0 || videoHeight_ <= 0) return;  // drawn once the size is known
  int width = videoWidth_;
  int height = videoHeight_;
  if (pictureWidth_ > 0 && pictureHeight_ > 0) {
    std::tie(width, height) = FitPicture(videoWidth_, videoHeight_, pictureWidth_, pictureHeight_);
  }
  drawDue_ = false;
  const size_t stride = (static_cast<size_t>(width) * 4 + kRowAlign - 1) / kRowAlign * kRowAlign;
  const size_t size = stride * static_cast<size_t>(height);
  // The last picture's pixels are drawn over when nobody holds them any more.
  std::shared_ptr<uint8_t[]> pixels;
  if (spare_ != nullptr && spare_.use_count() == 1 && spareSize_ == size) {
    pixels = std::move(spare_);
  } else {
    auto* data = new (std::align_val_t{kRowAlign}, std::nothrow) uint8_t[size];
    if (data == nullptr) return;
    pixels.reset(data, [](uint8_t* p) { ::operator delete[](p, std::align_val_t{kRowAlign}); });
  }
  int target[2] = {width, height};
  char format[] = "bgr0";
  size_t rowBytes = stride;
  mpv_render_param params[] = {
      {MPV_RENDER_PARAM_SW_SIZE, target},
      {MPV_RENDER_PARAM_SW_FORMAT, format},
      {MPV_RENDER_PARAM_SW_STRIDE, &rowBytes},
      {MPV_RENDER_PARAM_SW_POINTER, pixels.get()},
      {MPV_RENDER_PARAM_INVALID, nullptr},
  };
  if (mpv_render_context_render(render_, params) < 0) return;
  shown_ = true;
  spare_ = pixels;
  spareSize_ = size;
  PlayerPicture picture;
  picture.width = width;
  picture.height = height;
  picture.stride = static_cast<int>(stride);
  picture.pixels = std::move(pixels);
  if (callbacks_.picture) callbacks_.picture(picture);
}

}  // namespace platform
