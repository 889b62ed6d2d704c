// The player over FFmpeg's libraries (demuxing, decoding, picture conversion,
// resampling) and PulseAudio's asynchronous API on a main loop of its own.
#include "platform/player/player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
#include <pulse/pulseaudio.h>
}

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr auto kReportInterval = std::chrono::milliseconds(200);
// While sound plays, the decode thread looks at least this often whether the
// sound queue needs more.
constexpr auto kSoundRefill = std::chrono::milliseconds(50);
constexpr int kSoundRate = 48000;
constexpr int kSoundChannels = 2;
constexpr size_t kSoundBytesPerSecond = kSoundRate * kSoundChannels * 2;
// Sound decoded ahead of what the server has taken, and the most kept when
// the server stops taking it.
constexpr size_t kSoundAhead = kSoundBytesPerSecond * 4 / 10;
constexpr size_t kSoundQueueMax = kSoundBytesPerSecond * 2;
// The server's buffer: what it holds before it plays.
constexpr pa_usec_t kSoundLatencyUs = 200000;
// Video packets read ahead while sound is wanted.
constexpr size_t kVideoPacketsMax = 256;
// Late pictures dropped in a row before one is shown all the same.
constexpr int kMaxDropped = 8;
// Pictures larger than this are not shown.
constexpr int kMaxSide = 16384;

const AVRational kMs = {1, 1000};

}  // namespace

// ---- Sound ----

// The sound output: a PulseAudio stream fed from a byte queue by a thread of
// its own. The thread polls the server through its own main loop, woken by
// pa_mainloop_wakeup; no call of this class waits on the server. When no
// server answers, or it fails, active() stays false and nothing is played.
class Player::Sound {
 public:
  Sound() : loop_(pa_mainloop_new()), thread_([this] { Run(); }) {}
  ~Sound() {
    quit_ = true;
    Wake();
    thread_.join();
    if (loop_ != nullptr) pa_mainloop_free(loop_);
  }

  bool active() const { return active_; }

  // Appends 16-bit stereo samples at 48 kHz; the oldest go when the server
  // does not take them.
  void Push(const uint8_t* data, size_t size) {
    {
      std::lock_guard lock(mutex_);
      if (head_ > 0 && head_ >= queue_.size() / 2) {
        queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
      }
      queue_.insert(queue_.end(), data, data + size);
      const size_t queued = queue_.size() - head_;
      if (queued > kSoundQueueMax) head_ += (queued - kSoundQueueMax + 3) & ~size_t{3};
    }
    Wake();
  }

  size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size() - head_;
  }

  // Drops what is queued here and in the server.
  void Flush() {
    {
      std::lock_guard lock(mutex_);
      queue_.clear();
      head_ = 0;
      ++flushes_;
    }
    Wake();
  }

  void SetPlaying(bool playing) {
    if (playing_.exchange(playing) != playing) Wake();
  }

 private:
  void Wake() {
    if (loop_ != nullptr) pa_mainloop_wakeup(loop_);
  }
  static void Drop(pa_operation* operation) {
    if (operation != nullptr) pa_operation_unref(operation);
  }

  void Run() {
    if (loop_ == nullptr) return;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop_), "Selvane");
    if (context == nullptr) return;
    pa_stream* stream = nullptr;
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      Serve(context, &stream);
    }
    active_ = false;
    if (stream != nullptr) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    pa_context_disconnect(context);
    pa_context_unref(context);
  }

  void Serve(pa_context* context, pa_stream** stream) {
    bool corked = true;
    uint64_t flushed = 0;
    std::vector<uint8_t> chunk;
    while (!quit_) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (!PA_CONTEXT_IS_GOOD(state)) return;
      if (state == PA_CONTEXT_READY && *stream == nullptr) {
        const pa_sample_spec spec = {PA_SAMPLE_S16LE, kSoundRate, kSoundChannels};
        *stream = pa_stream_new(context, "lesson", &spec, nullptr);
        if (*stream == nullptr) return;
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kSoundLatencyUs, &spec));
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_playback(*stream, nullptr, &attr, flags, nullptr, nullptr) < 0) return;
      }
      if (*stream != nullptr) {
        const pa_stream_state_t streamState = pa_stream_get_state(*stream);
        if (!PA_STREAM_IS_GOOD(streamState)) return;
        if (streamState == PA_STREAM_READY) {
          active_ = true;
          size_t writable = pa_stream_writable_size(*stream);
          if (writable == static_cast<size_t>(-1)) writable = 0;
          bool flush = false;
          {
            std::lock_guard lock(mutex_);
            flush = flushes_ != flushed;
            flushed = flushes_;
            const size_t n = std::min(writable, queue_.size() - head_) & ~size_t{3};
            chunk.assign(queue_.begin() + static_cast<std::ptrdiff_t>(head_),
                         queue_.begin() + static_cast<std::ptrdiff_t>(head_ + n));
            head_ += n;
          }
          if (flush) Drop(pa_stream_flush(*stream, nullptr, nullptr));
          const bool cork = !playing_;
          if (cork != corked) {
            Drop(pa_stream_cork(*stream, cork ? 1 : 0, nullptr, nullptr));
            corked = cork;
          }
          if (!chunk.empty() &&
              pa_stream_write(*stream, chunk.data(), chunk.size(), nullptr, 0, PA_SEEK_RELATIVE) < 0) {
            return;
          }
        }
      }
      if (pa_mainloop_iterate(loop_, 1, nullptr) < 0) return;
    }
  }

  pa_mainloop* const loop_;
  std::atomic<bool> quit_{false};
  std::atomic<bool> active_{false};
  std::atomic<bool> playing_{false};
  mutable std::mutex mutex_;
  std::vector<uint8_t> queue_;
  size_t head_ = 0;
  uint64_t flushes_ = 0;
  std::thread thread_;
};

// ---- Decoder ----

// One open file, used by the decode thread only: the demuxer, the video
// decoder with one decoded picture waiting for its time, and the sound
// decoder feeding the sound output.
class Player::Decoder {
 public:
  // What Advance did: the picture to show, and the time of the next.
  struct Step {
    std::optional<PlayerPicture> picture;
    std::optional<int64_t> nextMs;  // none: the pictures have ended
  };

  Decoder(Sound* sound, const Player* owner) : sound_(sound), owner_(owner) {}
  ~Decoder() {
    ClearPackets();
    av_frame_free(&pending_);
    av_frame_free(&current_);
    av_frame_free(&soundFrame_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_);
    swr_free(&resampler_);
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    avformat_close_input(&format_);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // False when the file cannot be played: not readable, or no video stream
  // with a picture size this decoder can open.
  // opens: the count of Open calls this file belongs to.
  bool Open(const std::string& path, uint64_t opens) {
    opens_ = opens;
    pending_ = av_frame_alloc();
    current_ = av_frame_alloc();
    soundFrame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    format_ = avformat_alloc_context();
    if (pending_ == nullptr || current_ == nullptr || soundFrame_ == nullptr ||
        packet_ == nullptr || format_ == nullptr) {
      return false;
    }
    format_->interrupt_callback = {&Decoder::Interrupted, this};
    if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
    if (avformat_find_stream_info(format_, nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    videoIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (videoIndex_ < 0 || codec == nullptr) return false;
    const AVCodecParameters* params = format_->streams[videoIndex_]->codecpar;
    if (params->width <= 0 || params->height <= 0 || params->width > kMaxSide ||
        params->height > kMaxSide) {
      return false;
    }
    video_ = avcodec_alloc_context3(codec);
    if (video_ == nullptr || avcodec_parameters_to_context(video_, params) < 0) return false;
    video_->thread_count = 2;
    if (avcodec_open2(video_, codec, nullptr) < 0) return false;
    OpenSound();

    const int64_t start = format_->start_time;
    startMs_ = start != AV_NOPTS_VALUE && start > 0 ? av_rescale(start, 1000, AV_TIME_BASE) : 0;
    if (format_->duration > 0) {
      durationMs_ = av_rescale(format_->duration, 1000, AV_TIME_BASE);
    } else {
      const AVStream* stream = format_->streams[videoIndex_];
      if (stream->duration > 0) durationMs_ = av_rescale_q(stream->duration, stream->time_base, kMs);
    }
    return true;
  }

  int64_t durationMs() const { return durationMs_; }

  // Goes to the key frame at or before target and decodes forward; the
  // picture at target, none when there is no picture or a newer call came
  // (seeks: the count of seeking calls this seek belongs to).
  std::optional<PlayerPicture> SeekTo(int64_t target, uint64_t seeks) {
    ClearPackets();
    hasPending_ = false;
    readEnd_ = false;
    drained_ = false;
    const AVStream* stream = format_->streams[videoIndex_];
    const int64_t ts = av_rescale_q(target + startMs_, kMs, stream->time_base);
    avformat_seek_file(format_, videoIndex_, INT64_MIN, ts, ts, 0);
    avcodec_flush_buffers(video_);
    if (audio_ != nullptr) avcodec_flush_buffers(audio_);
    soundFloorMs_ = target;

    bool have = false;
    while (NextPicture(pending_)) {
      if (Abandoned(seeks)) return std::nullopt;
      if (have && PictureMs(pending_) > target) {
        hasPending_ = true;
        break;
      }
      std::swap(current_, pending_);
      have = true;
    }
    if (!have) return std::nullopt;
    return Convert(current_);
  }

  // Plays up to clock: feeds the sound and takes the pictures that are due;
  // of several due at once only the newest is shown. Stops early when a
  // newer call seeks.
  Step Advance(int64_t clock, uint64_t seeks) {
    if (audio_ != nullptr) {
      while (sound_->active() && !readEnd_ && sound_->queued() < kSoundAhead &&
             videoPackets_.size() < kVideoPacketsMax) {
        Read();
      }
    }
    Step step;
    bool due = false;
    int dropped = 0;
    for (;;) {
      if (!hasPending_) {
        hasPending_ = NextPicture(pending_);
        if (!hasPending_) break;
      }
      const int64_t ms = PictureMs(pending_);
      if (ms > clock) {
        step.nextMs = ms;
        break;
      }
      if (due && (++dropped > kMaxDropped || Abandoned(seeks))) {
        step.nextMs = ms;
        break;
      }
      std::swap(current_, pending_);
      hasPending_ = false;
      due = true;
    }
    if (due) step.picture = Convert(current_);
    return step;
  }

 private:
  static int Interrupted(void* opaque) {
    const auto* self = static_cast<const Decoder*>(opaque);
    return self->owner_->quitting_ || self->owner_->opens_ != self->opens_ ? 1 : 0;
  }
  bool Abandoned(uint64_t seeks) const {
    return owner_->quitting_ || owner_->opens_ != opens_ || owner_->seeks_ != seeks;
  }

  void OpenSound() {
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, videoIndex_, &codec, 0);
    if (index < 0 || codec == nullptr) return;
    const AVCodecParameters* params = format_->streams[index]->codecpar;
    AVCodecContext* audio = avcodec_alloc_context3(codec);
    if (audio == nullptr) return;
    AVChannelLayout stereo;
    av_channel_layout_default(&stereo, kSoundChannels);
    if (avcodec_parameters_to_context(audio, params) < 0 || avcodec_open2(audio, codec, nullptr) < 0 ||
        audio->sample_rate <= 0 || audio->ch_layout.nb_channels <= 0 ||
        swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, kSoundRate, &audio->ch_layout,
                            audio->sample_fmt, audio->sample_rate, 0, nullptr) < 0 ||
        swr_init(resampler_) < 0) {
      avcodec_free_context(&audio);
      swr_free(&resampler_);
      return;
    }
    audio_ = audio;
    audioIndex_ = index;
  }

  // Reads one packet: video packets wait for the decoder, sound is decoded
  // into the sound output at once (or dropped when none plays).
  bool Read() {
    if (readEnd_) return false;
    if (av_read_frame(format_, packet_) < 0) {
      readEnd_ = true;
      return false;
    }
    if (packet_->stream_index == videoIndex_) {
      AVPacket* kept = av_packet_alloc();
      if (kept != nullptr) {
        av_packet_move_ref(kept, packet_);
        videoPackets_.push_back(kept);
      }
    } else if (packet_->stream_index == audioIndex_ && audio_ != nullptr && sound_->active()) {
      DecodeSound();
    }
    av_packet_unref(packet_);
    return true;
  }

  void DecodeSound() {
    if (avcodec_send_packet(audio_, packet_) < 0) return;
    const AVRational base = format_->streams[audioIndex_]->time_base;
    while (avcodec_receive_frame(audio_, soundFrame_) == 0) {
      const int samples = soundFrame_->nb_samples;
      const int64_t ts = soundFrame_->best_effort_timestamp;
      const int64_t endMs = ts == AV_NOPTS_VALUE
                                ? soundFloorMs_
                                : av_rescale_q(ts, base, kMs) - startMs_ +
                                      int64_t{samples} * 1000 / audio_->sample_rate;
      if (samples > 0 && endMs >= soundFloorMs_) {
        const int room = swr_get_out_samples(resampler_, samples);
        if (room > 0) {
          soundBuffer_.resize(static_cast<size_t>(room) * kSoundChannels * 2);
          uint8_t* out = soundBuffer_.data();
          const int made = swr_convert(resampler_, &out, room,
                                       const_cast<const uint8_t**>(soundFrame_->extended_data),
                                       samples);
          if (made > 0) sound_->Push(out, static_cast<size_t>(made) * kSoundChannels * 2);
        }
      }
      av_frame_unref(soundFrame_);
    }
  }

  // The next decoded picture into frame; false at the end of the pictures.
  bool NextPicture(AVFrame* frame) {
    for (;;) {
      const int received = avcodec_receive_frame(video_, frame);
      if (received == 0) {
        if (frame->width > 0 && frame->height > 0) return true;
        av_frame_unref(frame);
        continue;
      }
      if (received != AVERROR(EAGAIN)) return false;
      if (videoPackets_.empty()) {
        if (Read()) continue;
        if (drained_) return false;
        drained_ = true;
        if (avcodec_send_packet(video_, nullptr) < 0) return false;
        continue;
      }
      AVPacket* packet = videoPackets_.front();
      videoPackets_.pop_front();
      avcodec_send_packet(video_, packet);  // a damaged packet is skipped
      av_packet_free(&packet);
    }
  }

  int64_t PictureMs(const AVFrame* frame) const {
    int64_t ts = frame->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = frame->pts;
    if (ts == AV_NOPTS_VALUE) return 0;
    return av_rescale_q(ts, format_->streams[videoIndex_]->time_base, kMs) - startMs_;
  }

  std::optional<PlayerPicture> Convert(const AVFrame* frame) {
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return std::nullopt;
    scaler_ = sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(frame->format),
                                   width, height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    if (scaler_ == nullptr) return std::nullopt;
    PlayerPicture picture;
    picture.width = width;
    picture.height = height;
    picture.stride = width * 4;
    picture.ms = PictureMs(frame);
    // A little room past the end for the converter's wide stores.
    picture.pixels.reset(new uint8_t[static_cast<size_t>(picture.stride) * height + 64]);
    uint8_t* planes[4] = {picture.pixels.get(), nullptr, nullptr, nullptr};
    int strides[4] = {picture.stride, 0, 0, 0};
    if (sws_scale(scaler_, frame->data, frame->linesize, 0, height, planes, strides) != height) {
      return std::nullopt;
    }
    return picture;
  }

  void ClearPackets() {
    for (AVPacket*& packet : videoPackets_) av_packet_free(&packet);
    videoPackets_.clear();
  }

  Sound* const sound_;
  const Player* const owner_;
  uint64_t opens_ = 0;
  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  SwsContext* scaler_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* pending_ = nullptr;  // the next picture, when hasPending_
  AVFrame* current_ = nullptr;  // the picture shown last
  AVFrame* soundFrame_ = nullptr;
  bool hasPending_ = false;
  bool readEnd_ = false;
  bool drained_ = false;
  std::deque<AVPacket*> videoPackets_;
  int64_t startMs_ = 0;
  int64_t durationMs_ = 0;
  int64_t soundFloorMs_ = 0;  // sound before this is not played
  std::vector<uint8_t> soundBuffer_;
};

// ---- Player ----

Player::Player(Callbacks callbacks)
    : callbacks_(std::move(callbacks)) {
  thread_ = std::thread([this] { Run(); });
}

Player::~Player() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    quitting_ = true;
    ++serial_;
  }
  wake_.notify_all();
  thread_.join();
  sound_.reset();
}

void Player::Open(const std::string& path) {
  {
    std::lock_guard lock(mutex_);
    path_ = path;
    ++opens_;
    ++seeks_;
    ++serial_;
    state_ = State::Stopped;
    ended_ = false;
    invalid_ = false;
    seek_.reset();
    base_ = 0;
    since_.reset();
    duration_ = 0;
  }
  wake_.notify_all();
}

void Player::Play() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Playing || invalid_) return;
    if (ended_) {
      ended_ = false;
      base_ = 0;
      seek_ = 0;
      ++seeks_;
    }
    state_ = State::Playing;
    ++serial_;
  }
  wake_.notify_all();
}

void Player::Pause() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Paused || invalid_) return;
    base_ = PositionLocked(Clock::now());
    since_.reset();
    state_ = State::Paused;
    ++serial_;
  }
  wake_.notify_all();
}

void Player::Stop() {
  {
    std::lock_guard lock(mutex_);
    state_ = State::Stopped;
    ended_ = false;
    base_ = 0;
    since_.reset();
    if (!invalid_) seek_ = 0;
    ++seeks_;
    ++serial_;
  }
  wake_.notify_all();
}

void Player::Seek(int64_t ms) {
  {
    std::lock_guard lock(mutex_);
    if (invalid_) return;
    ms = std::max<int64_t>(ms, 0);
    if (duration_ > 0) ms = std::min(ms, duration_);
    ended_ = false;
    base_ = ms;
    since_.reset();
    seek_ = ms;
    ++seeks_;
    ++serial_;
  }
  wake_.notify_all();
}

Player::State Player::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

int64_t Player::Position() const {
  std::lock_guard lock(mutex_);
  return PositionLocked(Clock::now());
}

int64_t Player::Duration() const {
  std::lock_guard lock(mutex_);
  return duration_;
}

int64_t Player::PositionLocked(Clock::time_point now) const {
  if (!since_) return base_;
  const int64_t ms =
      base_ + std::chrono::duration_cast<std::chrono::milliseconds>(now - *since_).count();
  return duration_ > 0 ? std::min(ms, duration_) : ms;
}

void Player::Run() {
  std::unique_ptr<Decoder> media;
  uint64_t opened = 0;
  bool reported = true;  // the position of the last stop or pause went out
  Clock::time_point nextReport;
  auto call = [](const auto& callback, auto value) {
    if (callback) callback(value);
  };

  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (opens_ != opened) {
      opened = opens_;
      const std::string path = path_;
      lock.unlock();
      // The sound server is asked for at the first file.
      if (!sound_) sound_ = std::make_unique<Sound>();
      sound_->SetPlaying(false);
      sound_->Flush();
      media.reset();
      call(callbacks_.status, Status::Loading);
      auto next = std::make_unique<Decoder>(sound_.get(), this);
      const bool ok = next->Open(path, opened);
      lock.lock();
      if (opens_ != opened || quit_) {
        // A newer file or the end came meanwhile: this one goes, unlocked.
        lock.unlock();
        next.reset();
        lock.lock();
        continue;
      }
      if (!ok) {
        invalid_ = true;
        state_ = State::Stopped;
        lock.unlock();
        call(callbacks_.status, Status::InvalidMedia);
        lock.lock();
        continue;
      }
      media = std::move(next);
      duration_ = media->durationMs();
      if (duration_ > 0) base_ = std::min(base_, duration_);
      if (!seek_) seek_ = base_;
      lock.unlock();
      call(callbacks_.duration, media->durationMs());
      call(callbacks_.status, Status::Loaded);
      lock.lock();
      continue;
    }
    if (!media) {
      const uint64_t serial = serial_;
      wake_.wait(lock, [&] { return quit_ || serial_ != serial; });
      continue;
    }
    if (seek_) {
      const int64_t target = *seek_;
      const uint64_t seeks = seeks_;
      seek_.reset();
      since_.reset();
      lock.unlock();
      sound_->SetPlaying(false);
      sound_->Flush();
      const std::optional<PlayerPicture> picture = media->SeekTo(target, seeks);
      if (picture) call(callbacks_.picture, *picture);
      call(callbacks_.position, target);
      lock.lock();
      reported = true;
      continue;
    }
    if (state_ != State::Playing) {
      const int64_t position = base_;
      const bool report = !reported;
      reported = true;
      const uint64_t serial = serial_;
      lock.unlock();
      sound_->SetPlaying(false);
      if (report) call(callbacks_.position, position);
      lock.lock();
      wake_.wait(lock, [&] { return quit_ || serial_ != serial; });
      continue;
    }

    // Playing.
    Clock::time_point now = Clock::now();
    if (!since_) {
      since_ = now;
      nextReport = now;
    }
    reported = false;
    const int64_t clock = PositionLocked(now);
    const int64_t base = base_;
    const Clock::time_point since = *since_;
    const int64_t duration = duration_;
    const uint64_t serial = serial_;
    const uint64_t seeks = seeks_;
    lock.unlock();

    sound_->SetPlaying(true);
    const Decoder::Step step = media->Advance(clock, seeks);
    if (step.picture) call(callbacks_.picture, *step.picture);
    if (!step.nextMs && clock >= duration) {
      lock.lock();
      if (serial_ != serial) continue;
      state_ = State::Stopped;
      ended_ = true;
      base_ = duration;
      since_.reset();
      reported = true;
      lock.unlock();
      sound_->SetPlaying(false);
      call(callbacks_.position, duration);
      call(callbacks_.status, Status::EndOfMedia);
      lock.lock();
      continue;
    }
    now = Clock::now();
    if (now >= nextReport) {
      call(callbacks_.position, clock);
      nextReport += kReportInterval;
      if (nextReport <= now) nextReport = now + kReportInterval;
    }
    // Sleep until the next picture (or the end), the next report, or more
    // sound is needed; a call wakes it sooner.
    const int64_t nextMs = step.nextMs ? *step.nextMs : duration;
    Clock::time_point until = std::min(since + std::chrono::milliseconds(nextMs - base), nextReport);
    if (sound_->active()) until = std::min(until, now + kSoundRefill);
    lock.lock();
    wake_.wait_until(lock, until, [&] { return quit_ || serial_ != serial; });
  }
  lock.unlock();
  media.reset();
}

}  // namespace platform
