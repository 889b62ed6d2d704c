// A segment's writer: libx264 and AAC encoders and the MP4 file, opened at
// the start and run by the encoder thread over what the sources queued,
// until the file is complete. The file keeps the room it needs to be
// completed (segment_file.h); when the disk has no more, or a write or an
// encoder fails, the segment ends on its own.
#include "platform/capture/segment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <vector>

namespace capture {

using platform::Status;
namespace {

constexpr int kAudioBitrate = 128000;
// Room kept beyond what is written, to complete the file: what the encoders
// still give after the end (their delay, the pictures and sound up to the
// stop) and the write buffer, and the index, which grows with every packet
// (its sample tables take at most this much per packet).
constexpr int64_t kRoomBase = 4 << 20;
constexpr int64_t kIndexBytesPerPacket = 48;
constexpr char kDiskFull[] = "the disk has no more room for the recording";

bool IsDiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

}  // namespace

Status Segment::OpenOutput() {
  int result = avformat_alloc_output_context2(&output_, nullptr, "mp4", settings_.path.c_str());
  if (result < 0 || output_ == nullptr) {
    return Status::Error("no MP4 writer: " + AvErrorText(result));
  }
  const bool globalHeader = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;

  const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
  if (h264 == nullptr) {
    return Status::Error("FFmpeg has no libx264 encoder");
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
    return Status::Error("cannot open the H.264 encoder: " + AvErrorText(result));
  }

  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) {
    return Status::Error("FFmpeg has no AAC encoder");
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
    return Status::Error("cannot open the AAC encoder: " + AvErrorText(result));
  }

  AVChannelLayout inLayout{};
  av_channel_layout_default(&inLayout, inputChannels_);
  result = swr_alloc_set_opts2(&resampler_, &audioEncoder_->ch_layout, AV_SAMPLE_FMT_FLTP,
                               settings_.sampleRate, &inLayout, AV_SAMPLE_FMT_S16, inputRate_, 0,
                               nullptr);
  av_channel_layout_uninit(&inLayout);
  if (result < 0 || swr_init(resampler_) < 0) {
    return Status::Error("cannot convert the microphone's sound");
  }
  soundFifo_ =
      av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings_.channels, audioEncoder_->frame_size * 4);

  videoStream_ = avformat_new_stream(output_, nullptr);
  audioStream_ = avformat_new_stream(output_, nullptr);
  if (videoStream_ == nullptr || audioStream_ == nullptr || soundFifo_ == nullptr) {
    return Status::Error("out of memory");
  }
  avcodec_parameters_from_context(videoStream_->codecpar, videoEncoder_);
  videoStream_->time_base = videoEncoder_->time_base;
  videoStream_->avg_frame_rate = videoEncoder_->framerate;
  avcodec_parameters_from_context(audioStream_->codecpar, audioEncoder_);
  audioStream_->time_base = audioEncoder_->time_base;

  platform::StatusOr<std::unique_ptr<SegmentFile>> file =
      SegmentFile::Create(settings_.path, RoomToComplete());
  if (!file.ok()) return file.status();
  file_ = std::move(file).value();
  output_->pb = file_->io();
  AVDictionary* mux = nullptr;
  av_dict_set(&mux, "movflags", "+faststart", 0);
  result = avformat_write_header(output_, &mux);
  av_dict_free(&mux);
  if (result < 0) {
    return Status::Error("cannot write the MP4 header: " + AvErrorText(result));
  }
  encoded_ = av_packet_alloc();
  if (encoded_ == nullptr) return Status::Error("out of memory");
  return Status::Ok();
}

void Segment::EncoderLoop() {
  Batch batch;
  while (TakeQueued(&batch)) {
    EncodeBatch(&batch);
    if (stopRequested_.load()) UpdateDrainProgress();
  }
  FillToStop();
  progress_ = 90;
  if (listener_) listener_(this, Event::kProgress);
  if (const Status written = FinishFile(); !written.ok()) EndOnItsOwn(written.message());
  // A segment whose start failed leaves no file, as one that fails at once.
  if (Statistics().startFailed) ::unlink(settings_.path.c_str());
  progress_ = 100;
  complete_ = true;
}

bool Segment::TakeQueued(Batch* batch) {
  platform::MutexLock lock(mutex_);
  while (pictures_.empty() && sounds_.empty() && !(screenDone_ && microphoneDone_)) {
    wake_.Wait(mutex_);
  }
  batch->pictures.swap(pictures_);
  batch->sounds.swap(sounds_);
  return !batch->pictures.empty() || !batch->sounds.empty() || !screenDone_ || !microphoneDone_;
}

void Segment::EncodeBatch(Batch* batch) {
  // Sound first: it is what a listener misses most when writing falls
  // behind, and it is small.
  for (AVPacket* p : batch->sounds) {
    if (!writeFailed_) EncodeSound(p);
    av_packet_free(&p);
  }
  batch->sounds.clear();
  for (AVFrame* f : batch->pictures) {
    if (!writeFailed_) EncodePicture(f);
    av_frame_free(&f);
  }
  batch->pictures.clear();
}

void Segment::FillToStop() {
  const int64_t stopAt = stopAtUs_.load();
  if (writeFailed_ || stopAt <= 0) return;
  // The picture stays until the stop, also when the last frame times were
  // missed.
  RepeatLastPictureUntil(std::llround(static_cast<double>(stopAt) * settings_.frameRate / 1e6));
  // Sound that never came (a microphone gone or late) is silence, so every
  // segment has both tracks for the whole of its length.
  const int64_t want = stopAt * settings_.sampleRate / 1000000;
  const int64_t have = soundPts_ + av_audio_fifo_size(soundFifo_);
  if (want > have) WriteSilence(static_cast<int>(want - have));
}

Status Segment::FinishFile() {
  FlushAll();
  if (av_write_trailer(output_) < 0) writeFailed_ = true;
  if (!file_->Close()) writeFailed_ = true;
  if (writeFailed_) return Status::Error("the file " + settings_.path + " could not be written");
  return Status::Ok();
}

void Segment::UpdateDrainProgress() {
  size_t left = 0;
  size_t atStop = 0;
  {
    platform::MutexLock lock(mutex_);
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
    platform::MutexLock lock(mutex_);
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
    platform::MutexLock lock(mutex_);
    ++stats_.framesRepeated;
  }
}

bool Segment::SendVideo(AVFrame* frame) {
  if (frame != nullptr) {
    frame->pict_type =
        frame->pts % settings_.frameRate == 0 ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
  }
  if (const int result = avcodec_send_frame(videoEncoder_, frame); result < 0) {
    FailWriting("cannot encode the pictures: " + AvErrorText(result));
    return false;
  }
  if (frame != nullptr) {
    platform::MutexLock lock(mutex_);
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
      FailWriting("out of memory");
      return;
    }
    frame->nb_samples = take;
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = settings_.sampleRate;
    av_channel_layout_copy(&frame->ch_layout, &audioEncoder_->ch_layout);
    if (av_frame_get_buffer(frame, 0) < 0) {
      av_frame_free(&frame);
      FailWriting("out of memory");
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
  if (const int result = avcodec_send_frame(audioEncoder_, frame); result < 0) {
    FailWriting("cannot encode the sound: " + AvErrorText(result));
    return false;
  }
  if (frame != nullptr) {
    platform::MutexLock lock(mutex_);
    stats_.audioSamples += frame->nb_samples;
  }
  return DrainEncoder(audioEncoder_, audioStream_);
}

bool Segment::DrainEncoder(AVCodecContext* encoder, AVStream* stream) {
  for (;;) {
    const int result = avcodec_receive_packet(encoder, encoded_);
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) {
      FailWriting("cannot encode: " + AvErrorText(result));
      return false;
    }
    av_packet_rescale_ts(encoded_, encoder->time_base, stream->time_base);
    encoded_->stream_index = stream->index;
    const int size = encoded_->size;
    if (av_interleaved_write_frame(output_, encoded_) < 0) {
      const int error = file_->writeError();
      FailWriting("cannot write " + settings_.path + ": " +
                      (error != 0 ? AvErrorText(AVERROR(error)) : std::string("the muxer failed")),
                  IsDiskFull(error));
      return false;
    }
    ++packetsHanded_;
    bytesHanded_ += size;
    // While recording, the room to complete the file grows with it; once
    // the disk has no more, the segment ends and completes in what it has.
    if (!stopRequested_.load() && !file_->KeepRoom(RoomToComplete())) {
      EndOnItsOwn(kDiskFull, true, true);
    }
  }
}

int64_t Segment::RoomToComplete() const {
  const int64_t held = file_ ? std::max<int64_t>(0, bytesHanded_ - file_->written()) : 0;
  return kRoomBase + kIndexBytesPerPacket * packetsHanded_ + held;
}

void Segment::FailWriting(const std::string& reason, bool diskFull) {
  writeFailed_ = true;
  EndOnItsOwn(reason, true, diskFull);
}

void Segment::FlushAll() {
  if (writeFailed_) return;
  EncodeQueuedSound(true);
  SendVideo(nullptr);
  SendAudio(nullptr);
}


}  // namespace capture
