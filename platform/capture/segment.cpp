// One segment's life: opening it all, its three threads, the stop and the
// end on its own. The sources are read in segment_sources.cpp, the file is
// written in segment_writer.cpp.
#include "platform/capture/segment.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/time.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <utility>

#include "platform/crash/crash.h"

namespace capture {

using platform::Status;

// The buffer starts zeroed, so the returned text is terminated even if av_strerror writes nothing
// into it.
std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

namespace {

void RegisterDevicesOnce() {
  // A function-local static is initialized once even when several Start calls race, so the devices
  // are registered, and logging is cut to errors, on the first segment only; OpenScreen and
  // OpenAlsa look their inputs up by name afterwards.
  static const bool registered = [] {
    avdevice_register_all();
    av_log_set_level(AV_LOG_ERROR);
    return true;
  }();
  (void)registered;
}

void FreeFrames(std::deque<AVFrame*>* frames) {
  // av_frame_free nulls only the loop's copy of the pointer, so the deque still holds freed
  // pointers until the clear below.
  for (AVFrame* f : *frames) av_frame_free(&f);
  frames->clear();
}

void FreePackets(std::deque<AVPacket*>* packets) {
  for (AVPacket* p : *packets) av_packet_free(&p);
  packets->clear();
}

// Runs a thread's work inside the crash guard when a dump folder is known.
void Guarded(const char* name, const std::string& dumpFolder, const std::function<void()>& work) {
  // Without a dump folder any exception is swallowed, so the thread's lambda still goes on to mark
  // its source done and wake the encoder.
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

Segment::Segment(const SegmentSettings& settings, Listener listener, KeptMicrophone* kept)
    : settings_(settings), listener_(std::move(listener)), kept_(kept) {
  // stats_ is guarded by mutex_, so even here, before any thread exists, it is written under the
  // lock.
  platform::MutexLock lock(mutex_);
  stats_.id = settings.id;
}

platform::StatusOr<std::unique_ptr<Segment>> Segment::Start(const SegmentSettings& settings,
                                                             Listener listener,
                                                             KeptMicrophone* kept) {
  RegisterDevicesOnce();
  std::unique_ptr<Segment> segment(new Segment(settings, std::move(listener), kept));
  // CloseAll releases whatever Open got before failing, and the unlink removes a file OpenOutput
  // may have made. complete_ is set so the returned-away segment does not read as still
  // completing.
  if (Status opened = segment->Open(); !opened.ok()) {
    segment->CloseAll();
    ::unlink(settings.path.c_str());
    segment->complete_ = true;
    return opened;
  }
  Segment* s = segment.get();
  if (s->pulse_ && s->kept_ != nullptr) {
    s->kept_->Adopt(s->pulse_.get(), s->inputRate_, s->inputChannels_);
  }
  // Both clocks are read back to back and before any thread starts: segment times come from the
  // monotonic one, and the microphone's wall-clock stamps are turned into segment time against
  // startWallUs_.
  s->startTimeUs_ = av_gettime_relative();
  s->startWallUs_ = av_gettime();
  // Each source thread marks itself done under the lock and notifies, also after an exception, so
  // the encoder's wait can see that both sources have ended.
  s->screenThread_ = std::thread([s] {
    Guarded("capture_screen", s->settings_.dumpFolder, [s] { s->ScreenLoop(); });
    platform::MutexLock lock(s->mutex_);
    s->screenDone_ = true;
    s->wake_.NotifyAll();
  });
  s->microphoneThread_ = std::thread([s] {
    Guarded("capture_microphone", s->settings_.dumpFolder, [s] { s->MicrophoneLoop(); });
    platform::MutexLock lock(s->mutex_);
    s->microphoneDone_ = true;
    s->wake_.NotifyAll();
  });
  s->encoderThread_ = std::thread([s] {
    Guarded("capture_encoder", s->settings_.dumpFolder, [s] { s->EncoderLoop(); });
    if (!s->complete_.load()) {
      // The work ended by an exception: make sure the grabbers stop and the
      // segment counts as ended.
      s->EndOnItsOwn("the encoder stopped");
      // Progress() promises 100 once the segment is complete.
      s->progress_ = 100;
      s->complete_ = true;
    }
    // The destructor joins this thread, so the listener must not destroy the segment from this
    // call.
    if (s->listener_) s->listener_(s, Event::kComplete);
  });
  return segment;
}

Segment::~Segment() {
  // Stop comes first so the loops see stopRequested_; CloseAll comes after every join because the
  // threads use the contexts it frees.
  Stop();
  if (screenThread_.joinable()) screenThread_.join();
  if (microphoneThread_.joinable()) microphoneThread_.join();
  if (encoderThread_.joinable()) encoderThread_.join();
  CloseAll();
}

void Segment::Stop() {
  platform::MutexLock lock(mutex_);
  // exchange keeps the first stop's time: a second Stop, or one after EndOnItsOwn, returns at
  // once. For example, started at 1,000,000 µs and stopped at 6,500,000 µs gives stopAtUs_
  // 5,500,000.
  if (stopRequested_.exchange(true)) return;
  stopAtUs_ = av_gettime_relative() - startTimeUs_;
  queuedAtStop_ = pictures_.size() + sounds_.size();
  wake_.NotifyAll();
}

void Segment::EndOnItsOwn(const std::string& reason, bool started, bool diskFull) {
  platform::MutexLock lock(mutex_);
  // Only the first end records a failure; a later one leaves stats_ as they are but still wakes
  // the waiting threads below.
  if (!stopRequested_.exchange(true)) {
    stopAtUs_ = av_gettime_relative() - startTimeUs_;
    stats_.failure = Status::Error(reason);
    stats_.endedOnItsOwn = started;
    stats_.startFailed = !started;
    stats_.diskFull = diskFull;
    queuedAtStop_ = pictures_.size() + sounds_.size();
  }
  wake_.NotifyAll();
}

SegmentStatistics Segment::Statistics() const {
  platform::MutexLock lock(mutex_);
  SegmentStatistics s = stats_;
  // complete_ is atomic and not kept under mutex_, so it is merged into the copy here.
  s.complete = complete_.load();
  return s;
}

Status Segment::Open() {
  // Width and height must be at least 2 because OpenScreen rounds the encoded size down to even: 3
  // becomes 2, and 1 would become 0.
  if (settings_.width < 2 || settings_.height < 2 || settings_.frameRate < 1 ||
      settings_.frameRate > 120 || settings_.sampleRate < 8000 || settings_.sampleRate > 192000 ||
      settings_.channels < 1 || settings_.channels > 8) {
    return Status::Error("unusable capture parameters");
  }
  // The microphone is opened before the output because its inputRate_ and inputChannels_ are the
  // sound format the encoder is set up for.
  if (Status s = OpenScreen(); !s.ok()) return s;
  if (Status s = OpenMicrophone(); !s.ok()) return s;
  return OpenOutput();
}

void Segment::CloseAll() {
  // The screen thread closes screen_ itself when it ends; avformat_close_input nulls the pointer,
  // so it is skipped here then.
  if (screen_ != nullptr) avformat_close_input(&screen_);
  if (kept_ != nullptr) {
    kept_->GiveBack(this, std::move(pulse_));
  } else {
    pulse_.reset();
  }
  if (microphone_ != nullptr) avformat_close_input(&microphone_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  avcodec_free_context(&videoEncoder_);
  avcodec_free_context(&audioEncoder_);
  swr_free(&resampler_);
  if (soundFifo_ != nullptr) av_audio_fifo_free(soundFifo_);
  soundFifo_ = nullptr;
  if (output_ != nullptr) {
    // pb belongs to file_, whose reset below frees it, so output_ is detached from it before being
    // freed.
    output_->pb = nullptr;  // file_'s
    avformat_free_context(output_);
    output_ = nullptr;
  }
  file_.reset();
  av_packet_free(&encoded_);
  av_frame_free(&lastPicture_);
  // The queues are shared, but by now no other thread runs; the lock keeps their guarded access.
  platform::MutexLock lock(mutex_);
  FreeFrames(&pictures_);
  FreePackets(&sounds_);
}


}  // namespace capture
