// One recorded segment: the X screen and the microphone encoded into one MP4
// file by three threads of its own (screen, microphone, encoder and writer).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/capture/capture.h"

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
  // the threads; nullptr with *error set when something cannot be opened (a
  // file already made is removed).
  static std::unique_ptr<Segment> Start(const SegmentSettings& settings, Listener listener,
                                        std::string* error);
  // Stops and joins the threads; the file is completed first.
  ~Segment();
  Segment(const Segment&) = delete;
  Segment& operator=(const Segment&) = delete;

  // Ends the recording; completing the file goes on in the background. The
  // file holds at least the screen's first picture, also when the stop came
  // before the screen gave it.
  void Stop();
  bool Recording() const { return !stopRequested_.load(); }
  bool Complete() const { return complete_.load(); }
  // 0-99 while completing, 100 when complete; 0 while recording.
  int Progress() const { return progress_.load(); }
  // The reason when the segment ended on its own; empty otherwise.
  std::string Failure() const;
  SegmentStatistics Statistics() const;
  const std::string& path() const { return settings_.path; }

 private:
  explicit Segment(const SegmentSettings& settings, Listener listener);
  bool Open(std::string* error);
  bool OpenScreen(std::string* error);
  bool OpenMicrophone(std::string* error);
  bool OpenOutput(std::string* error);
  void CloseAll();

  // What one read of a grabbing input gave.
  enum class Read { kPacket, kNothingYet, kFailed };
  // Reads the next packet of `input`. When the input has nothing yet, waits a
  // moment first; on a failure the segment ends on its own, for `failure`.
  Read ReadInput(AVFormatContext* input, AVPacket* packet, const char* failure);
  void ScreenLoop();
  void MicrophoneLoop();
  void EncoderLoop();
  void EndOnItsOwn(const std::string& reason);
  void UpdateDrainProgress();

  void EncodePicture(AVFrame* frame);
  void RepeatLastPictureUntil(int64_t pts);
  void EncodeSound(AVPacket* packet);
  void WriteSilence(int samples);
  void EncodeQueuedSound(bool all);
  bool SendVideo(AVFrame* frame);
  bool SendAudio(AVFrame* frame);
  bool DrainEncoder(AVCodecContext* encoder, AVStream* stream);
  void FlushAll();

  SegmentSettings settings_;
  Listener listener_;

  // Devices (each read only by its own thread once started).
  AVFormatContext* screen_ = nullptr;
  AVFormatContext* microphone_ = nullptr;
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
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVPacket* encoded_ = nullptr;
  AVFrame* lastPicture_ = nullptr;
  int64_t lastPicturePts_ = -1;
  int64_t soundPts_ = 0;
  bool soundStarted_ = false;
  bool writeFailed_ = false;

  // Shared between the threads.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<AVFrame*> pictures_;
  std::deque<AVPacket*> sounds_;
  bool screenDone_ = false;
  bool microphoneDone_ = false;
  size_t queuedAtStop_ = 0;
  std::string failure_;
  SegmentStatistics stats_;

  std::atomic<bool> stopRequested_{false};
  std::atomic<int64_t> stopAtUs_{-1};  // segment time of the stop
  std::atomic<bool> complete_{false};
  std::atomic<int> progress_{0};

  std::thread screenThread_;
  std::thread microphoneThread_;
  std::thread encoderThread_;
};

}  // namespace capture
