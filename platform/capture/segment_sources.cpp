// A segment's sources: the X screen through x11grab and the sound server's
// default source (ALSA's default device without one), opened at the start
// and each read by a thread of its own into the queues of the encoder
// thread.
#include "platform/capture/segment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

namespace capture {

using platform::Status;
namespace {

// Pictures waiting for the encoder; more are dropped (and their frame times
// filled by repeating the picture before).
constexpr size_t kMaxQueuedPictures = 16;
// After a stop the microphone is read on until its sound reaches the stop:
// a sound server hands its sound over as late as its source's latency (a
// source may gather two seconds before it hands any over), and a busy
// machine may be this much later still.
constexpr int64_t kSoundLateUs = 500000;
// How long after a stop the screen may still be asked for a segment's first
// picture while it has none ready.
constexpr int64_t kFirstPictureAfterStopUs = 3000000;
// How long the sound server may take to answer at the start, and the
// segment before to give the kept stream back.
constexpr int64_t kSoundServerAnswerUs = 10000000;
// The longest one read of the sound server waits for sound.
constexpr int kSoundWaitUs = 20000;
// About 20 ms per read, so a stop is seen soon.
constexpr int kSoundFragmentUs = 20000;
constexpr char kMicrophoneFailure[] = "the microphone can no longer be read";

}  // namespace

Status Segment::OpenScreen() {
  const AVInputFormat* x11 = av_find_input_format("x11grab");
  if (x11 == nullptr) {
    return Status::Error("FFmpeg has no x11grab input");
  }
  if (settings_.display.empty()) {
    return Status::Error("no X display is set");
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
    return Status::Error("cannot grab the screen " + settings_.display + ": " + AvErrorText(result));
  }
  const AVCodecParameters* p = screen_->nb_streams > 0 ? screen_->streams[0]->codecpar : nullptr;
  if (p == nullptr || p->codec_id != AV_CODEC_ID_RAWVIDEO || p->width != settings_.width ||
      p->height != settings_.height) {
    return Status::Error("the screen gives pictures of another kind");
  }
  screenFormat_ = p->format;
  encodedWidth_ = settings_.width & ~1;
  encodedHeight_ = settings_.height & ~1;
  scaler_ = sws_getContext(settings_.width, settings_.height,
                           static_cast<AVPixelFormat>(screenFormat_), encodedWidth_, encodedHeight_,
                           AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr);
  if (scaler_ == nullptr) {
    return Status::Error("no conversion from the screen's pixel format");
  }
  return Status::Ok();
}

Status Segment::OpenMicrophone() {
  // The recording's stream of the sound server when it keeps one, else a
  // new one of its default source; ALSA's default device without a server.
  if (kept_ != nullptr && kept_->Claim(this, settings_.sampleRate, settings_.channels)) {
    claimed_ = true;
    inputChannels_ = settings_.channels;
    inputRate_ = settings_.sampleRate;
    return Status::Ok();
  }
  // The server's answer and the stream come on the microphone thread: a busy
  // or stalled server would hold the caller's thread (the host's window).
  platform::StatusOr<std::unique_ptr<PulseInput>> pulse =
      PulseInput::Connect("Selvane", kSoundServerAnswerUs);
  if (pulse.ok()) {
    pulse_ = std::move(pulse).value();
    connected_ = true;
    inputChannels_ = settings_.channels;
    inputRate_ = settings_.sampleRate;
    return Status::Ok();
  }
  const std::string reasons = "pulse: " + pulse.status().message();
  if (const Status alsa = OpenAlsa(false); !alsa.ok()) {
    return Status::Error("cannot open the microphone (" + reasons + "; alsa: " + alsa.message() +
                         ")");
  }
  return Status::Ok();
}

Status Segment::OpenAlsa(bool formatFixed) {
  const AVInputFormat* input = av_find_input_format("alsa");
  if (input == nullptr) return Status::Error("not built in");
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "sample_rate", settings_.sampleRate, 0);
  av_dict_set_int(&options, "channels", settings_.channels, 0);
  const int result = avformat_open_input(&microphone_, "default", input, &options);
  av_dict_free(&options);
  if (result < 0) return Status::Error(AvErrorText(result));
  const AVCodecParameters* p =
      microphone_->nb_streams > 0 ? microphone_->streams[0]->codecpar : nullptr;
  if (p == nullptr || p->codec_id != AV_CODEC_ID_PCM_S16LE || p->ch_layout.nb_channels <= 0 ||
      p->sample_rate <= 0 ||
      (formatFixed &&
       (p->ch_layout.nb_channels != inputChannels_ || p->sample_rate != inputRate_))) {
    avformat_close_input(&microphone_);
    return Status::Error("unusable sound format");
  }
  inputChannels_ = p->ch_layout.nb_channels;
  inputRate_ = p->sample_rate;
  return Status::Ok();
}

bool Segment::TakeMicrophone() {
  if (connected_) {
    const Status opened =
        pulse_->Finish(inputRate_, inputChannels_, kSoundFragmentUs, kSoundServerAnswerUs);
    if (opened.ok()) return true;
    std::string reasons = "pulse: " + opened.message();
    // A server that failed or ended the connection refused the client, as
    // one that refuses the connect does: ALSA's device serves instead, in
    // the sound format the encoder already takes. One that never answered
    // fails the start.
    if (pulse_->Refused()) {
      if (kept_ != nullptr) {
        kept_->GiveBack(this, std::move(pulse_));
      } else {
        pulse_.reset();
      }
      const Status alsa = OpenAlsa(true);
      if (alsa.ok()) return true;
      reasons += "; alsa: " + alsa.message();
    }
    EndOnItsOwn("cannot open the microphone (" + reasons + ")", false);
    return false;
  }
  if (!claimed_) return true;
  pulse_ = kept_->Take(this, std::chrono::steady_clock::now() +
                                 std::chrono::microseconds(kSoundServerAnswerUs));
  if (pulse_) return true;
  // It failed or stayed away since the start: the server may be back.
  platform::StatusOr<std::unique_ptr<PulseInput>> pulse =
      PulseInput::Open("Selvane", inputRate_, inputChannels_, kSoundFragmentUs,
                       kSoundServerAnswerUs);
  if (!pulse.ok()) {
    EndOnItsOwn(std::string(kMicrophoneFailure) + ": " + pulse.status().message());
    return false;
  }
  pulse_ = std::move(pulse).value();
  kept_->Adopt(pulse_.get(), inputRate_, inputChannels_);
  return true;
}

Segment::Read Segment::ReadMicrophone(AVPacket* packet) {
  if (!pulse_) return ReadInput(microphone_, packet, kMicrophoneFailure);
  sound_.clear();
  int64_t heardWallUs = -1;
  switch (pulse_->Read(&sound_, &heardWallUs, kSoundWaitUs)) {
    case PulseInput::Result::kNothingYet:
      return Read::kNothingYet;
    case PulseInput::Result::kFailed:
      EndOnItsOwn(std::string(kMicrophoneFailure) + ": " + pulse_->failure());
      return Read::kFailed;
    case PulseInput::Result::kSound:
      break;
  }
  if (av_new_packet(packet, static_cast<int>(sound_.size())) < 0) {
    EndOnItsOwn(std::string(kMicrophoneFailure) + ": out of memory");
    return Read::kFailed;
  }
  std::copy(sound_.begin(), sound_.end(), packet->data);
  packet->pts = heardWallUs >= 0 ? heardWallUs : AV_NOPTS_VALUE;
  return Read::kPacket;
}

Segment::Read Segment::ReadInput(AVFormatContext* input, AVPacket* packet, const char* failure) {
  const int result = av_read_frame(input, packet);
  if (result == AVERROR(EAGAIN)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return Read::kNothingYet;
  }
  if (result < 0) {
    EndOnItsOwn(std::string(failure) + ": " + AvErrorText(result));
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
    platform::MutexLock lock(mutex_);
    ++stats_.framesCaptured;
    if (pictures_.size() >= kMaxQueuedPictures) {
      ++stats_.framesDropped;
      av_frame_free(&picture);
      continue;
    }
    pictures_.push_back(picture);
    havePicture = true;
    wake_.NotifyAll();
  }
  av_packet_free(&packet);
  avformat_close_input(&screen_);
}

void Segment::MicrophoneLoop() {
  // Without a microphone the loop is skipped; what it holds goes back below.
  AVPacket* packet = TakeMicrophone() ? av_packet_alloc() : nullptr;
  int64_t firstSoundUs = -1;  // segment time of the first sound kept
  int64_t samples = 0;        // kept so far, per channel
  int64_t skip = 0;           // samples still to drop: taken before time 0
  int64_t readUntilUs = -1;   // segment time the reading ends at after a stop
  const int frameBytes = 2 * inputChannels_;
  while (packet != nullptr) {
    if (stopRequested_.load()) {
      const int64_t stopAt = stopAtUs_.load();
      const int64_t reached = firstSoundUs < 0 ? 0 : firstSoundUs + samples * 1000000 / inputRate_;
      if (reached >= stopAt) break;
      if (readUntilUs < 0) {
        const int64_t latency = pulse_ ? pulse_->DeliveryLatencyUs() : 0;
        readUntilUs = stopAt + std::max<int64_t>(latency, 0) + kSoundLateUs;
      }
      if (av_gettime_relative() - startTimeUs_ > readUntilUs) break;
    }
    const Read read = ReadMicrophone(packet);
    if (read == Read::kNothingYet) continue;
    if (read == Read::kFailed) break;
    int count = packet->size / frameBytes;
    if (firstSoundUs < 0) {
      // The input stamps a packet with the wall-clock time of its first
      // sample (a new stream may start with sound from before the start; a
      // monitor's with sound still to be played); without a believable
      // stamp, its arrival less its length counts.
      const int64_t now = av_gettime();
      int64_t began = 0;
      if (packet->pts != AV_NOPTS_VALUE && std::llabs(packet->pts - now) < 10000000) {
        began = packet->pts - startWallUs_;
      } else {
        began = av_gettime_relative() - startTimeUs_ -
                static_cast<int64_t>(count) * 1000000 / inputRate_;
      }
      if (began < 0) skip = -began * inputRate_ / 1000000;
      firstSoundUs = std::max<int64_t>(began, 0);
      platform::MutexLock lock(mutex_);
      stats_.firstSoundUs = firstSoundUs;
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
    if (stopRequested_.load()) {
      // Sound past the stop belongs to no segment: a reader that fell behind
      // can get it in the same block as the sound before the stop.
      const int64_t room = (stopAtUs_.load() - firstSoundUs) * inputRate_ / 1000000 - samples;
      if (room < count) {
        count = static_cast<int>(std::max<int64_t>(room, 0));
        // The rest is the next segment's, when the stream goes on to one.
        if (pulse_) {
          pulse_->Unread(packet->data + count * frameBytes, packet->size - count * frameBytes);
        }
        packet->size = count * frameBytes;
        if (count == 0) {
          av_packet_unref(packet);
          break;
        }
      }
    }
    AVPacket* queued = av_packet_alloc();
    if (queued == nullptr) break;
    av_packet_move_ref(queued, packet);
    queued->pts = firstSoundUs + samples * 1000000 / inputRate_;
    samples += count;
    platform::MutexLock lock(mutex_);
    sounds_.push_back(queued);
    wake_.NotifyAll();
  }
  av_packet_free(&packet);
  // The stream goes on for the next segment unless it failed.
  if (kept_ != nullptr) {
    kept_->GiveBack(this, std::move(pulse_));
  } else {
    pulse_.reset();
  }
  if (microphone_ != nullptr) avformat_close_input(&microphone_);
}


}  // namespace capture
