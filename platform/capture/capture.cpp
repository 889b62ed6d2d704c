// The capture functions over the segments: at most one records, the ones
// before it complete in the background; notices go to the host's proc.
#include "platform/capture/capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/capture/segment.h"

namespace capture {
namespace {

constexpr int kInfoFieldSize = 200;

class Recorder {
 public:
  ~Recorder() {
    // Segments still recording at exit are ended and completed, so the
    // files they leave are whole.
    std::vector<std::unique_ptr<Segment>> segments;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      segments.swap(segments_);
      proc_ = nullptr;
    }
    segments.clear();
  }

  int Start(const SegmentSettings& settings) {
    Stop();
    Reap();
    std::string error;
    std::unique_ptr<Segment> segment = Segment::Start(
        settings, [this](Segment* s, Segment::Event e) { OnSegmentEvent(s, e); }, &error);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!segment) {
      lastError_ = error;
      return -1;
    }
    lastError_.clear();
    lastPostedProgress_ = -1;
    segments_.push_back(std::move(segment));
    return 0;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!segments_.empty()) segments_.back()->Stop();
  }

  int Progress() {
    Reap();
    std::lock_guard<std::mutex> lock(mutex_);
    return ProgressLocked();
  }

  void SetProc(CaptureNoticeProc proc, intptr_t target) {
    std::lock_guard<std::mutex> lock(mutex_);
    proc_ = proc;
    target_ = target;
  }

  std::string LastError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastError_;
  }

  SegmentStatistics LastStatistics() {
    std::lock_guard<std::mutex> lock(mutex_);
    return segments_.empty() ? lastStatistics_ : segments_.back()->Statistics();
  }

  void SetDumpFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    dumpFolder_ = folder;
  }
  std::string DumpFolder() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dumpFolder_;
  }
  // Each returns what it replaced.
  std::string SetDisplay(std::string display) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(display_, display);
    return display;
  }
  std::function<void()> SetBeforeFirstPicture(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(beforeFirstPicture_, hook);
    return hook;
  }
  std::function<void()> BeforeFirstPicture() {
    std::lock_guard<std::mutex> lock(mutex_);
    return beforeFirstPicture_;
  }
  std::string Display() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!display_.empty()) return display_;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr ? env : "";
  }

 private:
  int ProgressLocked() const {
    int least = 100;
    for (const auto& s : segments_) {
      if (s->Recording()) return 0;
      least = std::min(least, s->Complete() ? 100 : std::min(s->Progress(), 99));
    }
    return least;
  }

  // Ends the threads of the segments that are complete. Their destructors
  // run without the lock: a segment's last report takes it.
  void Reap() {
    std::vector<std::unique_ptr<Segment>> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = segments_.begin(); it != segments_.end();) {
        if ((*it)->Complete()) {
          lastStatistics_ = (*it)->Statistics();
          done.push_back(std::move(*it));
          it = segments_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  void OnSegmentEvent(Segment* segment, Segment::Event event) {
    CaptureNoticeProc proc = nullptr;
    intptr_t target = 0;
    std::vector<std::pair<int, int64_t>> notices;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      proc = proc_;
      target = target_;
      const int progress = ProgressLocked();
      const bool anyRecording = std::any_of(segments_.begin(), segments_.end(),
                                            [](const auto& s) { return s->Recording(); });
      if (!anyRecording && progress != lastPostedProgress_) {
        lastPostedProgress_ = progress;
        notices.emplace_back(kNoticeRecordProgress, progress);
      }
      if (event == Segment::Event::kComplete) {
        const std::string failure = segment->Failure();
        if (!failure.empty()) {
          lastError_ = failure;
          notices.emplace_back(kNoticeRecordSaved, 0);
        }
      }
    }
    if (proc == nullptr) return;
    for (const auto& [message, lparam] : notices) proc(target, message, lparam);
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Segment>> segments_;  // in recording order
  CaptureNoticeProc proc_ = nullptr;
  intptr_t target_ = 0;
  int lastPostedProgress_ = -1;
  std::string lastError_;
  std::string dumpFolder_;
  std::string display_;
  std::function<void()> beforeFirstPicture_;
  SegmentStatistics lastStatistics_;
};

Recorder& TheRecorder() {
  static Recorder recorder;
  return recorder;
}

void WriteInfoEntry(char* buffer, const std::string& name, const std::string& description) {
  std::memset(buffer, 0, kCaptureDeviceInfoBufferSize);
  std::strncpy(buffer, name.c_str(), kInfoFieldSize - 1);
  std::strncpy(buffer + kInfoFieldSize, description.c_str(), kInfoFieldSize - 1);
}

}  // namespace

std::string LastError() { return TheRecorder().LastError(); }
void SetDumpFolder(const std::string& folder) { TheRecorder().SetDumpFolder(folder); }
SegmentStatistics LastSegmentStatistics() { return TheRecorder().LastStatistics(); }

DisplayForTesting::DisplayForTesting(const std::string& display)
    : previous_(TheRecorder().SetDisplay(display)) {}
DisplayForTesting::~DisplayForTesting() { TheRecorder().SetDisplay(std::move(previous_)); }

BeforeFirstPictureForTesting::BeforeFirstPictureForTesting(std::function<void()> hook)
    : previous_(TheRecorder().SetBeforeFirstPicture(std::move(hook))) {}
BeforeFirstPictureForTesting::~BeforeFirstPictureForTesting() {
  TheRecorder().SetBeforeFirstPicture(std::move(previous_));
}

}  // namespace capture

extern "C" {

int GetAudioCaptureInfo(char* buffer) {
  if (buffer == nullptr) return 0;
  capture::WriteInfoEntry(buffer, "default", "the sound server's default capture source");
  return 1;
}

int GetVideoCaptureInfo(char* buffer) {
  if (buffer == nullptr) return 0;
  capture::WriteInfoEntry(buffer, capture::TheRecorder().Display(), "X screen");
  return 1;
}

int ChangeDisplayModeForRecord() { return 0; }
int ReSetDisplayModeForRecord() { return 0; }

int StartLocalCapture(const char* path, const char*, const char*, const AudioCaptureParams* audio,
                      const VideoCaptureParams* video) {
  capture::Recorder& recorder = capture::TheRecorder();
  if (path == nullptr || *path == '\0' || audio == nullptr || video == nullptr) {
    recorder.Stop();
    return -1;
  }
  capture::SegmentSettings settings;
  settings.path = path;
  settings.display = recorder.Display();
  settings.width = video->width;
  settings.height = video->height;
  settings.frameRate = video->frameRate;
  settings.bitrateKbps = video->bitrate;
  settings.sampleRate = audio->sampleRate;
  settings.channels = audio->channels;
  settings.dumpFolder = recorder.DumpFolder();
  settings.beforeFirstPicture = recorder.BeforeFirstPicture();
  return recorder.Start(settings);
}

int StopLocalCapture() {
  capture::TheRecorder().Stop();
  return 0;
}

int GetProgress() { return capture::TheRecorder().Progress(); }

void SetCaptureNoticeProc(CaptureNoticeProc proc, intptr_t target) {
  capture::TheRecorder().SetProc(proc, target);
}

}  // extern "C"
