// One recorded segment: the X screen and the microphone encoded into one MP4
// file by three threads of its own (screen, microphone, encoder and writer).
// segment.cpp holds its life (start, stop, the end on its own),
// segment_sources.cpp the screen and the microphone, segment_writer.cpp the
// encoders and the file (segment_file.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/kept_microphone.h"
#include "platform/capture/pulse_input.h"
#include "platform/capture/segment_file.h"
#include "platform/status/status.h"
#include "platform/sync/mutex.h"

struct AVAudioFifo;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwrContext;
struct SwsContext;

namespace capture {

struct SegmentSettings {
  int64_t id = 0;  // the segment's number, for its statistics
  std::string path;
  std::string display;  // X display name, e.g. ":0"
  int width = 0;        // grabbed area from the screen's top left corner
  int height = 0;
  int frameRate = 25;
  int bitrateKbps = 1200;
  int sampleRate = 48000;
  int channels = 2;
  std::string dumpFolder;  // crash dumps of the threads; empty: none
  // Runs on the screen thread before the first picture is grabbed (tests).
  std::function<void()> beforeFirstPicture;
};

class Segment {
 public:
  // What the encoder thread reports, without any lock of the segment held.
  enum class Event { kProgress, kComplete };
  using Listener = std::function<void(Segment*, Event)>;

  // Opens the screen, the microphone, the encoders and the file and starts
  // the threads; the failure when something cannot be opened (a file already
  // made is removed). The sound server's stream comes from `kept` when it
  // keeps one, and goes back to it when the reading ends; null: the segment's
  // own.
  static platform::StatusOr<std::unique_ptr<Segment>> Start(const SegmentSettings& settings,
                                                             Listener listener,
                                                             KeptMicrophone* kept);
  // Stops and joins the threads; the file is completed first.
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Ends the recording; completing the file goes on in the background. The
  // file holds at least the screen's first picture, also when the stop came
  // before the screen gave it.
  void Stop() EXCLUDES(mutex_);
  bool Recording() const { return !stopRequested_.load(); }
  bool Complete() const { return complete_.load(); }
  // 0-99 while completing, 100 when complete; 0 while recording.
  int Progress() const { return progress_.load(); }
  SegmentStatistics Statistics() const EXCLUDES(mutex_);
  const std::string& path() const { return settings_.path; }

 private:
  Segment(const SegmentSettings& settings, Listener listener, KeptMicrophone* kept);
  using Status = platform::Status;

  // segment.cpp
  Status Open();
  void CloseAll() EXCLUDES(mutex_);
  // Ends the recording for `reason`; `started` false: the segment's start
  // failed (its microphone could not be opened), so nothing it recorded
  // counts and its file goes. `diskFull`: the disk had no more room for it.
  void EndOnItsOwn(const std::string& reason, bool started = true, bool diskFull = false)
      EXCLUDES(mutex_);

  // segment_sources.cpp: the screen and the microphone, each read by a
  // thread of its own.
  Status OpenScreen();
  Status OpenMicrophone();
  // ALSA's default device into microphone_, asked for the segment's sound
  // format; `formatFixed`: the encoder already takes inputRate_ and
  // inputChannels_, so only that format is usable.
  Status OpenAlsa(bool formatFixed);
  // On the microphone thread: the stream connected at the start, once the
  // server has answered (ALSA's device when the server refused the client);
  // or the claimed stream, or a new one when it did not come. False when
  // none could be had (the segment's start has failed, or it has ended on
  // its own).
  bool TakeMicrophone();

  // What one read of a grabbing input gave.
  enum class Read { kPacket, kNothingYet, kFailed };
  // Reads the next packet of `input`. When the input has nothing yet, waits a
  // moment first; on a failure the segment ends on its own, for `failure`.
  Read ReadInput(AVFormatContext* input, AVPacket* packet, const char* failure);
  // The microphone's next sound, stamped with the wall-clock time it was
  // heard where the source says.
  Read ReadMicrophone(AVPacket* packet);
  void ScreenLoop();
  void MicrophoneLoop();

  // segment_writer.cpp: the encoders and the file, on the encoder thread.
  Status OpenOutput();
  // What the threads queued, taken at once.
  struct Batch {
    std::deque<AVFrame*> pictures;
    std::deque<AVPacket*> sounds;
  };
  // The steps of the encoder thread, one after the other:
  void EncoderLoop();
  // Waits for queued work and takes it; false once both sources have ended
  // and nothing is left.
  bool TakeQueued(Batch* batch) EXCLUDES(mutex_);
  // Encodes and frees what was taken.
  void EncodeBatch(Batch* batch);
  // The progress of the draining after a stop.
  void UpdateDrainProgress() EXCLUDES(mutex_);
  // Pictures and sound up to the stop.
  void FillToStop();
  // Flushes the encoders and completes the file.
  Status FinishFile();

  void EncodePicture(AVFrame* frame);
  void RepeatLastPictureUntil(int64_t pts);
  void EncodeSound(AVPacket* packet);
  void WriteSilence(int samples);
  void EncodeQueuedSound(bool all);
  bool SendVideo(AVFrame* frame);
  bool SendAudio(AVFrame* frame);
  bool DrainEncoder(AVCodecContext* encoder, AVStream* stream);
  void FlushAll();
  // Nothing more can be encoded or written: the segment ends on its own.
  void FailWriting(const std::string& reason, bool diskFull = false);
  // The room the file must keep to be completed from here.
  int64_t RoomToComplete() const;

  SegmentSettings settings_;
  Listener listener_;

  // Devices (each read only by its own thread once started).
  AVFormatContext* screen_ = nullptr;
  KeptMicrophone* kept_ = nullptr;
  bool claimed_ = false;                   // pulse_ comes from kept_ on the thread
  bool connected_ = false;                 // pulse_ is opened on the thread
  std::unique_ptr<PulseInput> pulse_;        // the microphone, or
  AVFormatContext* microphone_ = nullptr;  // ALSA's without a sound server
  std::vector<uint8_t> sound_;             // the microphone thread's last read
  SwsContext* scaler_ = nullptr;
  int screenFormat_ = -1;
  int encodedWidth_ = 0;
  int encodedHeight_ = 0;
  int64_t startTimeUs_ = 0;  // monotonic clock at the segment's time 0
  int64_t startWallUs_ = 0;  // the same moment on the wall clock
  int inputChannels_ = 0;    // of the microphone's 16-bit sound
  int inputRate_ = 0;

  // Encoding and writing (the encoder thread's alone once started).
  AVCodecContext* videoEncoder_ = nullptr;
  AVCodecContext* audioEncoder_ = nullptr;
  SwrContext* resampler_ = nullptr;
  AVAudioFifo* soundFifo_ = nullptr;
  AVFormatContext* output_ = nullptr;
  std::unique_ptr<SegmentFile> file_;  // output_'s file
  int64_t packetsHanded_ = 0;          // to the muxer
  int64_t bytesHanded_ = 0;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVPacket* encoded_ = nullptr;
  AVFrame* lastPicture_ = nullptr;
  int64_t lastPicturePts_ = -1;
  int64_t soundPts_ = 0;
  bool soundStarted_ = false;
  bool writeFailed_ = false;

  // Shared between the threads.
  mutable platform::Mutex mutex_;
  platform::CondVar wake_;  // work queued, a source ended, a stop
  std::deque<AVFrame*> pictures_ GUARDED_BY(mutex_);
  std::deque<AVPacket*> sounds_ GUARDED_BY(mutex_);
  bool screenDone_ GUARDED_BY(mutex_) = false;
  bool microphoneDone_ GUARDED_BY(mutex_) = false;
  size_t queuedAtStop_ GUARDED_BY(mutex_) = 0;
  SegmentStatistics stats_ GUARDED_BY(mutex_);

  std::atomic<bool> stopRequested_{false};
  std::atomic<int64_t> stopAtUs_{-1};  // segment time of the stop
  std::atomic<bool> complete_{false};
  std::atomic<int> progress_{0};

  std::thread screenThread_;
  std::thread microphoneThread_;
  std::thread encoderThread_;
};

// FFmpeg's text for an error code.
std::string AvErrorText(int code);

}  // namespace capture
