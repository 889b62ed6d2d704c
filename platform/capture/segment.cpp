// One segment: x11grab and the sound server's input read by two threads, a
// third encodes (libx264, AAC) and writes the MP4 file.
#include "platform/capture/segment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "platform/crash/crash.h"

namespace capture {
namespace {

// Pictures waiting for the encoder; more are dropped (and their frame times
// filled by repeating the picture before).
constexpr size_t kMaxQueuedPictures = 16;
constexpr int kAudioBitrate = 128000;
// After a stop the microphone is read on until its sound reaches the stop
// (a sound server delivers what it recorded a little later), at most this
// long.
constexpr int64_t kSoundAfterStopUs = 500000;
// How long after a stop the screen may still be asked for a segment's first
// picture while it has none ready.
constexpr int64_t kFirstPictureAfterStopUs = 3000000;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

void RegisterDevicesOnce() {
  static const bool registered = [] {
    avdevice_register_all();
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)registered;
}

void FreeFrames(std::deque<AVFrame*>* frames) {
  for (AVFrame* f : *frames) av_frame_free(&f);
  frames->clear();
}

void FreePackets(std::deque<AVPacket*>* packets) {
  for (AVPacket* p : *packets) av_packet_free(&p);
  packets->clear();
}

// Runs a thread's work inside the crash guard when a dump folder is known.
void Guarded(const char* name, const std::string& dumpFolder, const std::function<void()>& work) {
  if (dumpFolder.empty()) {
    try {
      work();
    } catch (...) {
    }
    return;
  }
  platform::RunGuarded(name, dumpFolder, work);
}

}  // namespace

Segment::Segment(const SegmentSettings& settings, Listener listener)
    : settings_(settings), listener_(std::move(listener)) {}

std::unique_ptr<Segment> Segment::Start(const SegmentSettings& settings, Listener listener,
                                        std::string* error) {
  RegisterDevicesOnce();
  std::unique_ptr<Segment> segment(new Segment(settings, std::move(listener)));
  if (!segment->Open(error)) {
    segment->CloseAll();
    ::unlink(settings.path.c_str());
    segment->complete_ = true;
    return nullptr;
  }
  Segment* s = segment.get();
  s->startTimeUs_ = av_gettime_relative();
  s->startWallUs_ = av_gettime();
  s->screenThread_ = std::thread([s] {
    Guarded("capture_screen", s->settings_.dumpFolder, [s] { s->ScreenLoop(); });
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->screenDone_ = true;
    s->wake_.notify_all();
  });
  s->microphoneThread_ = std::thread([s] {
    Guarded("capture_microphone", s->settings_.dumpFolder, [s] { s->MicrophoneLoop(); });
    std::lock_guard<std::mutex> lock(s->mutex_);
    s->microphoneDone_ = true;
    s->wake_.notify_all();
  });
  s->encoderThread_ = std::thread([s] {
    Guarded("capture_encoder", s->settings_.dumpFolder, [s] { s->EncoderLoop(); });
    if (!s->complete_.load()) {
      // The work ended by an exception: make sure the grabbers stop and the
      // segment counts as ended.
      s->EndOnItsOwn("the encoder stopped");
      s->progress_ = 100;
      s->complete_ = true;
    }
    if (s->listener_) s->listener_(s, Event::kComplete);
  });
  return segment;
}

Segment::~Segment() {
  Stop();
  if (screenThread_.joinable()) screenThread_.join();
  if (microphoneThread_.joinable()) microphoneThread_.join();
  if (encoderThread_.joinable()) encoderThread_.join();
  CloseAll();
}

void Segment::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopRequested_.exchange(true)) return;
  stopAtUs_ = av_gettime_relative() - startTimeUs_;
  queuedAtStop_ = pictures_.size() + sounds_.size();
  wake_.notify_all();
}

void Segment::EndOnItsOwn(const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!stopRequested_.exchange(true)) {
    stopAtUs_ = av_gettime_relative() - startTimeUs_;
    failure_ = reason;
    stats_.endedOnItsOwn = true;
    queuedAtStop_ = pictures_.size() + sounds_.size();
  }
  wake_.notify_all();
}

std::string Segment::Failure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

SegmentStatistics Segment::Statistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  SegmentStatistics s = stats_;
  s.complete = complete_.load();
  return s;
}

// ---- Opening ----

bool Segment::Open(std::string* error) {
  if (settings_.width < 2 || settings_.height < 2 || settings_.frameRate < 1 ||
      settings_.frameRate > 120 || settings_.sampleRate < 8000 || settings_.sampleRate > 192000 ||
      settings_.channels < 1 || settings_.channels > 8) {
    *error = "unusable capture parameters";
    return false;
  }
  return OpenScreen(error) && OpenMicrophone(error) && OpenOutput(error);
}

bool Segment::OpenScreen(std::string* error) {
  const AVInputFormat* x11 = av_find_input_format("x11grab");
  if (x11 == nullptr) {
    *error = "FFmpeg has no x11grab input";
    return false;
  }
  if (settings_.display.empty()) {
    *error = "no X display is set";
    return false;
  }
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "framerate", settings_.frameRate, 0);
  av_dict_set(&options, "video_size",
              (std::to_string(settings_.width) + "x" + std::to_string(settings_.height)).c_str(),
              0);
  av_dict_set(&options, "draw_mouse", "1", 0);
  const std::string url = settings_.display + "+0,0";
  const int result = avformat_open_input(&screen_, url.c_str(), x11, &options);
  av_dict_free(&options);
  if (result < 0) {
    *error = "cannot grab the screen " + settings_.display + ": " + AvError(result);
    return false;
  }
  const AVCodecParameters* p = screen_->nb_streams > 0 ? screen_->streams[0]->codecpar : nullptr;
  if (p == nullptr || p->codec_id != AV_CODEC_ID_RAWVIDEO || p->width != settings_.width ||
      p->height != settings_.height) {
    *error = "the screen gives pictures of another kind";
    return false;
  }
  screenFormat_ = p->format;
  encodedWidth_ = settings_.width & ~1;
  encodedHeight_ = settings_.height & ~1;
  scaler_ = sws_getContext(settings_.width, settings_.height,
                           static_cast<AVPixelFormat>(screenFormat_), encodedWidth_, encodedHeight_,
                           AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) {
    *error = "no conversion from the screen's pixel format";
    return false;
  }
  return true;
}

bool Segment::OpenMicrophone(std::string* error) {
  // The sound server's default source; ALSA's default device without one.
  std::string reasons;
  for (const char* name : {"pulse", "alsa"}) {
    const AVInputFormat* input = av_find_input_format(name);
    if (input == nullptr) continue;
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "sample_rate", settings_.sampleRate, 0);
    av_dict_set_int(&options, "channels", settings_.channels, 0);
    if (std::string(name) == "pulse") {
      av_dict_set(&options, "name", "Selvane", 0);
      av_dict_set(&options, "stream_name", "lesson", 0);
      // About 20 ms per read, so a stop is seen soon.
      av_dict_set_int(&options, "fragment_size", settings_.sampleRate / 50 * settings_.channels * 2,
                      0);
    }
    const int result = avformat_open_input(&microphone_, "default", input, &options);
    av_dict_free(&options);
    if (result >= 0) {
      const AVCodecParameters* p =
          microphone_->nb_streams > 0 ? microphone_->streams[0]->codecpar : nullptr;
      if (p != nullptr && p->codec_id == AV_CODEC_ID_PCM_S16LE && p->ch_layout.nb_channels > 0 &&
          p->sample_rate > 0) {
        inputChannels_ = p->ch_layout.nb_channels;
        inputRate_ = p->sample_rate;
        return true;
      }
      avformat_close_input(&microphone_);
      reasons += std::string(reasons.empty() ? "" : "; ") + name + ": unusable sound format";
      continue;
    }
    reasons += std::string(reasons.empty() ? "" : "; ") + name + ": " + AvError(result);
  }
  *error = "cannot open the microphone (" + reasons + ")";
  return false;
}

bool Segment::OpenOutput(std::string* error) {
  int result = avformat_alloc_output_context2(&output_, nullptr, "mp4", settings_.path.c_str());
  if (result < 0 || output_ == nullptr) {
    *error = "no MP4 writer: " + AvError(result);
    return false;
  }
  const bool globalHeader = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) {
    *error = "FFmpeg has no libx264 encoder";
    return false;
  }
  videoEncoder_ = avcodec_alloc_context3(h264);
  videoEncoder_->width = encodedWidth_;
  videoEncoder_->height = encodedHeight_;
  videoEncoder_->pix_fmt = AV_PIX_FMT_YUV420P;
  videoEncoder_->time_base = AVRational{1, settings_.frameRate};
  videoEncoder_->framerate = AVRational{settings_.frameRate, 1};
  videoEncoder_->bit_rate = static_cast<int64_t>(std::max(settings_.bitrateKbps, 100)) * 1000;
  // A key frame at every whole second and no B-frames, so a cut at a whole
  // second needs no re-encoding.
  videoEncoder_->gop_size = settings_.frameRate;
  videoEncoder_->keyint_min = settings_.frameRate;
  videoEncoder_->max_b_frames = 0;
  if (globalHeader) videoEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* x264 = nullptr;
  av_dict_set(&x264, "preset", "veryfast", 0);
  av_dict_set(&x264, "forced-idr", "1", 0);
  av_dict_set(&x264, "x264-params", "scenecut=0:bframes=0", 0);
  result = avcodec_open2(videoEncoder_, h264, &x264);
  av_dict_free(&x264);
  if (result < 0) {
    *error = "cannot open the H.264 encoder: " + AvError(result);
    return false;
  }

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) {
    *error = "FFmpeg has no AAC encoder";
    return false;
  }
  audioEncoder_ = avcodec_alloc_context3(aac);
  audioEncoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  audioEncoder_->sample_rate = settings_.sampleRate;
  av_channel_layout_default(&audioEncoder_->ch_layout, settings_.channels);
  audioEncoder_->bit_rate = kAudioBitrate;
  audioEncoder_->time_base = AVRational{1, settings_.sampleRate};
  if (globalHeader) audioEncoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  result = avcodec_open2(audioEncoder_, aac, nullptr);
  if (result < 0) {
    *error = "cannot open the AAC encoder: " + AvError(result);
    return false;
  }

  AVChannelLayout inLayout{};
  av_channel_layout_default(&inLayout, inputChannels_);
  result = swr_alloc_set_opts2(&resampler_, &audioEncoder_->ch_layout, AV_SAMPLE_FMT_FLTP,
                               settings_.sampleRate, &inLayout, AV_SAMPLE_FMT_S16, inputRate_, 0,
                               nullptr);
  av_channel_layout_uninit(&inLayout);
  if (result < 0 || swr_init(resampler_) < 0) {
    *error = "cannot convert the microphone's sound";
    return false;
  }
  soundFifo_ =
      av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings_.channels, audioEncoder_->frame_size * 4);

  videoStream_ = avformat_new_stream(output_, nullptr);
  audioStream_ = avformat_new_stream(output_, nullptr);
  if (videoStream_ == nullptr || audioStream_ == nullptr || soundFifo_ == nullptr) {
    *error = "out of memory";
    return false;
  }
  avcodec_parameters_from_context(videoStream_->codecpar, videoEncoder_);
  videoStream_->time_base = videoEncoder_->time_base;
  videoStream_->avg_frame_rate = videoEncoder_->framerate;
  avcodec_parameters_from_context(audioStream_->codecpar, audioEncoder_);
  audioStream_->time_base = audioEncoder_->time_base;

  result = avio_open(&output_->pb, settings_.path.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    *error = "cannot write " + settings_.path + ": " + AvError(result);
    return false;
  }
  AVDictionary* mux = nullptr;
  av_dict_set(&mux, "movflags", "+faststart", 0);
  result = avformat_write_header(output_, &mux);
  av_dict_free(&mux);
  if (result < 0) {
    *error = "cannot write the MP4 header: " + AvError(result);
    return false;
  }
  encoded_ = av_packet_alloc();
  return encoded_ != nullptr;
}

void Segment::CloseAll() {
  if (screen_ != nullptr) avformat_close_input(&screen_);
  if (microphone_ != nullptr) avformat_close_input(&microphone_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  avcodec_free_context(&videoEncoder_);
  avcodec_free_context(&audioEncoder_);
  swr_free(&resampler_);
  if (soundFifo_ != nullptr) av_audio_fifo_free(soundFifo_);
  soundFifo_ = nullptr;
  if (output_ != nullptr) {
    if (output_->pb != nullptr) avio_closep(&output_->pb);
    avformat_free_context(output_);
    output_ = nullptr;
  }
  av_packet_free(&encoded_);
  av_frame_free(&lastPicture_);
  std::lock_guard<std::mutex> lock(mutex_);
  FreeFrames(&pictures_);
  FreePackets(&sounds_);
}

// ---- The grabbing threads ----

Segment::Read Segment::ReadInput(AVFormatContext* input, AVPacket* packet, const char* failure) {
  const int result = av_read_frame(input, packet);
  if (result == AVERROR(EAGAIN)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Read::kNothingYet;
  }
  if (result < 0) {
    EndOnItsOwn(std::string(failure) + ": " + AvError(result));
    return Read::kFailed;
  }
  return Read::kPacket;
}

void Segment::ScreenLoop() {
  if (settings_.beforeFirstPicture) settings_.beforeFirstPicture();
  AVPacket* packet = av_packet_alloc();
  // A stop before the first picture waits for it: on a busy machine the
  // first grab can take a second or more, and a segment without a picture
  // has no video at all.
  bool havePicture = false;
  while (packet != nullptr && (!stopRequested_.load() || !havePicture)) {
    if (!havePicture && stopRequested_.load() &&
        av_gettime_relative() - startTimeUs_ > stopAtUs_.load() + kFirstPictureAfterStopUs) {
      break;
    }
    const Read read = ReadInput(screen_, packet, "the screen can no longer be grabbed");
    if (read == Read::kNothingYet) continue;
    if (read == Read::kFailed) break;
    int64_t takenUs = av_gettime_relative() - startTimeUs_;
    // A picture taken after the stop (the thread was held up in the read)
    // lies beyond the segment's end; the first one stands for the segment's
    // beginning then.
    if (stopRequested_.load() && takenUs > stopAtUs_.load()) {
      if (havePicture) {
        av_packet_unref(packet);
        break;
      }
      takenUs = 0;
    }
    AVFrame* picture = av_frame_alloc();
    bool ok = picture != nullptr && packet->size > 0 && settings_.height > 0;
    if (ok) {
      picture->format = AV_PIX_FMT_YUV420P;
      picture->width = encodedWidth_;
      picture->height = encodedHeight_;
      ok = av_frame_get_buffer(picture, 0) >= 0;
    }
    if (ok) {
      // The grabbed lines lie one after the other in the packet.
      const int stride = packet->size / settings_.height;
      const uint8_t* source[4] = {packet->data, nullptr, nullptr, nullptr};
      const int sourceStride[4] = {stride, 0, 0, 0};
      sws_scale(scaler_, source, sourceStride, 0, settings_.height, picture->data,
                picture->linesize);
      picture->pts = std::llround(static_cast<double>(takenUs) * settings_.frameRate / 1e6);
    }
    av_packet_unref(packet);
    if (!ok) {
      av_frame_free(&picture);
      continue;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.framesCaptured;
    if (pictures_.size() >= kMaxQueuedPictures) {
      ++stats_.framesDropped;
      av_frame_free(&picture);
      continue;
    }
    pictures_.push_back(picture);
    havePicture = true;
    wake_.notify_all();
  }
  av_packet_free(&packet);
  avformat_close_input(&screen_);
}

void Segment::MicrophoneLoop() {
  AVPacket* packet = av_packet_alloc();
  int64_t firstSoundUs = -1;  // segment time of the first sound kept
  int64_t samples = 0;        // kept so far, per channel
  int64_t skip = 0;           // samples still to drop: taken before time 0
  const int frameBytes = 2 * inputChannels_;
  while (packet != nullptr) {
    if (stopRequested_.load()) {
      const int64_t stopAt = stopAtUs_.load();
      const int64_t reached = firstSoundUs < 0 ? 0 : firstSoundUs + samples * 1000000 / inputRate_;
      if (reached >= stopAt) break;
      if (av_gettime_relative() - startTimeUs_ > stopAt + kSoundAfterStopUs) break;
    }
    const Read read = ReadInput(microphone_, packet, "the microphone can no longer be read");
    if (read == Read::kNothingYet) continue;
    if (read == Read::kFailed) break;
    int count = packet->size / frameBytes;
    if (firstSoundUs < 0) {
      // The input stamps a packet with the wall-clock time of its first
      // sample (a new stream may start with sound from before the start);
      // without a believable stamp, its arrival less its length counts.
      const int64_t now = av_gettime();
      int64_t began = 0;
      if (packet->pts != AV_NOPTS_VALUE && packet->pts <= now && packet->pts > now - 10000000) {
        began = packet->pts - startWallUs_;
      } else {
        began = av_gettime_relative() - startTimeUs_ -
                static_cast<int64_t>(count) * 1000000 / inputRate_;
      }
      if (began < 0) skip = -began * inputRate_ / 1000000;
      firstSoundUs = std::max<int64_t>(began, 0);
    }
    if (skip > 0) {
      const int dropped = static_cast<int>(std::min<int64_t>(skip, count));
      skip -= dropped;
      count -= dropped;
      packet->data += dropped * frameBytes;
      packet->size -= dropped * frameBytes;
      if (count == 0) {
        av_packet_unref(packet);
        continue;
      }
    }
    AVPacket* queued = av_packet_alloc();
    if (queued == nullptr) break;
    av_packet_move_ref(queued, packet);
    queued->pts = firstSoundUs + samples * 1000000 / inputRate_;
    samples += count;
    std::lock_guard<std::mutex> lock(mutex_);
    sounds_.push_back(queued);
    wake_.notify_all();
  }
  av_packet_free(&packet);
  avformat_close_input(&microphone_);
}

// ---- Encoding and writing ----

void Segment::EncoderLoop() {
  std::deque<AVFrame*> pictures;
  std::deque<AVPacket*> sounds;
  for (;;) {
    bool finished = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] {
        return !pictures_.empty() || !sounds_.empty() || (screenDone_ && microphoneDone_);
      });
      pictures.swap(pictures_);
      sounds.swap(sounds_);
      finished = pictures.empty() && sounds.empty() && screenDone_ && microphoneDone_;
    }
    if (finished) break;
    // Sound first: it is what a listener misses most when writing falls
    // behind, and it is small.
    for (AVPacket* p : sounds) {
      if (!writeFailed_) EncodeSound(p);
      av_packet_free(&p);
    }
    sounds.clear();
    for (AVFrame* f : pictures) {
      if (!writeFailed_) EncodePicture(f);
      av_frame_free(&f);
    }
    pictures.clear();
    if (stopRequested_.load()) UpdateDrainProgress();
  }
  // The picture stays until the stop, also when the last frame times were
  // missed.
  const int64_t stopAt = stopAtUs_.load();
  if (!writeFailed_ && stopAt > 0) {
    RepeatLastPictureUntil(std::llround(static_cast<double>(stopAt) * settings_.frameRate / 1e6));
    // Sound that never came (a microphone gone or late) is silence, so
    // every segment has both tracks for the whole of its length.
    const int64_t want = stopAt * settings_.sampleRate / 1000000;
    const int64_t have = soundPts_ + av_audio_fifo_size(soundFifo_);
    if (want > have) WriteSilence(static_cast<int>(want - have));
  }
  progress_ = 90;
  if (listener_) listener_(this, Event::kProgress);
  FlushAll();
  if (av_write_trailer(output_) < 0) writeFailed_ = true;
  if (avio_closep(&output_->pb) < 0) writeFailed_ = true;
  if (writeFailed_) EndOnItsOwn("the file " + settings_.path + " could not be written");
  progress_ = 100;
  complete_ = true;
}

void Segment::UpdateDrainProgress() {
  size_t left = 0;
  size_t atStop = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left = pictures_.size() + sounds_.size();
    atStop = std::max(queuedAtStop_, left);
  }
  const int value = atStop == 0 ? 80 : 10 + static_cast<int>(70 * (atStop - left) / atStop);
  if (value > progress_.load()) {
    progress_ = value;
    if (listener_) listener_(this, Event::kProgress);
  }
}

void Segment::EncodePicture(AVFrame* frame) {
  if (frame->pts <= lastPicturePts_) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.framesDropped;
    return;
  }
  // Every frame time gets a picture: a missed one repeats the picture
  // before it (the first picture stands in for the ones before it).
  if (lastPicture_ == nullptr) {
    lastPicture_ = av_frame_clone(frame);
    if (lastPicture_ == nullptr) return;
  }
  RepeatLastPictureUntil(frame->pts);
  AVFrame* keep = av_frame_clone(frame);
  SendVideo(frame);
  lastPicturePts_ = frame->pts;
  av_frame_free(&lastPicture_);
  lastPicture_ = keep;
}

// Sends the last picture again for every frame time before pts.
void Segment::RepeatLastPictureUntil(int64_t pts) {
  if (lastPicture_ == nullptr) return;
  for (int64_t next = lastPicturePts_ + 1; next < pts && !writeFailed_; ++next) {
    AVFrame* repeat = av_frame_clone(lastPicture_);
    if (repeat == nullptr) return;
    repeat->pts = next;
    SendVideo(repeat);
    av_frame_free(&repeat);
    lastPicturePts_ = next;
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.framesRepeated;
  }
}

bool Segment::SendVideo(AVFrame* frame) {
  if (frame != nullptr) {
    frame->pict_type =
        frame->pts % settings_.frameRate == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  }
  if (avcodec_send_frame(videoEncoder_, frame) < 0) {
    writeFailed_ = true;
    return false;
  }
  if (frame != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++stats_.framesWritten;
  }
  return DrainEncoder(videoEncoder_, videoStream_);
}

void Segment::EncodeSound(AVPacket* packet) {
  // Bytes per input sample frame: 16-bit samples of every input channel.
  const int frameBytes = 2 * inputChannels_;
  const int inSamples = frameBytes > 0 ? packet->size / frameBytes : 0;
  if (inSamples <= 0) return;
  if (!soundStarted_) {
    soundStarted_ = true;
    // Silence from time 0 up to when this first sound began: a sound server
    // may take a while to start a new stream.
    WriteSilence(static_cast<int>(packet->pts * settings_.sampleRate / 1000000));
  }
  const int outCapacity = swr_get_out_samples(resampler_, inSamples);
  if (outCapacity <= 0) return;
  std::vector<std::vector<float>> out(static_cast<size_t>(settings_.channels),
                                      std::vector<float>(static_cast<size_t>(outCapacity)));
  std::vector<uint8_t*> outPlanes;
  for (auto& plane : out) outPlanes.push_back(reinterpret_cast<uint8_t*>(plane.data()));
  const uint8_t* inPlanes[1] = {packet->data};
  const int converted = swr_convert(resampler_, outPlanes.data(), outCapacity, inPlanes, inSamples);
  if (converted <= 0) return;
  av_audio_fifo_write(soundFifo_, reinterpret_cast<void**>(outPlanes.data()), converted);

  EncodeQueuedSound(false);
}

// Encodes the sound queued in whole frames; with all, the rest too as a
// shorter last frame.
void Segment::EncodeQueuedSound(bool all) {
  const int frameSize = audioEncoder_->frame_size;
  for (;;) {
    const int queued = av_audio_fifo_size(soundFifo_);
    const int take = std::min(queued, frameSize);
    if (writeFailed_ || take == 0 || (take < frameSize && !all)) return;
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
      writeFailed_ = true;
      return;
    }
    frame->nb_samples = take;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = settings_.sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &audioEncoder_->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_free(&frame);
      writeFailed_ = true;
      return;
    }
    av_audio_fifo_read(soundFifo_, reinterpret_cast<void**>(frame->data), take);
    SendAudio(frame);
    av_frame_free(&frame);
  }
}

void Segment::WriteSilence(int samples) {
  if (samples <= 0) return;
  std::vector<float> zeros(static_cast<size_t>(samples), 0.0f);
  std::vector<void*> planes(static_cast<size_t>(settings_.channels), zeros.data());
  av_audio_fifo_write(soundFifo_, planes.data(), samples);
}

bool Segment::SendAudio(AVFrame* frame) {
  if (frame != nullptr) {
    frame->pts = soundPts_;
    soundPts_ += frame->nb_samples;
  }
  if (avcodec_send_frame(audioEncoder_, frame) < 0) {
    writeFailed_ = true;
    return false;
  }
  if (frame != nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    stats_.audioSamples += frame->nb_samples;
  }
  return DrainEncoder(audioEncoder_, audioStream_);
}

bool Segment::DrainEncoder(AVCodecContext* encoder, AVStream* stream) {
  for (;;) {
    const int result = avcodec_receive_packet(encoder, encoded_);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      writeFailed_ = true;
      return false;
    }
    av_packet_rescale_ts(encoded_, encoder->time_base, stream->time_base);
    encoded_->stream_index = stream->index;
    if (av_interleaved_write_frame(output_, encoded_) < 0) {
      writeFailed_ = true;
      return false;
    }
  }
}

void Segment::FlushAll() {
  if (writeFailed_) return;
  EncodeQueuedSound(true);
  SendVideo(nullptr);
  SendAudio(nullptr);
}

}  // namespace capture
