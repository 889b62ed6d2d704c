// The capture functions over the segments: at most one records, the ones
// before it complete in the background; notices go to the host's proc.
#include "platform/capture/capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/capture/kept_microphone.h"
#include "platform/capture/segment.h"
#include "platform/sync/mutex.h"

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
      platform::MutexLock lock(mutex_);
      segments.swap(segments_);
      proc_ = nullptr;
    }
    segments.clear();
  }

  platform::StatusOr<int64_t> Start(SegmentSettings settings) EXCLUDES(mutex_) {
    Stop();
    Reap();
    {
      platform::MutexLock lock(mutex_);
      settings.id = nextId_++;
    }
    platform::StatusOr<std::unique_ptr<Segment>> segment = Segment::Start(
        settings, [this](Segment* s, Segment::Event e) { OnSegmentEvent(s, e); }, &microphone_);
    if (!segment.ok()) return segment.status();
    platform::MutexLock lock(mutex_);
    segments_.push_back(std::move(segment).value());
    return settings.id;
  }

  void Stop() EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    lastPostedProgress_ = 0;  // the next wait reports from its start
    if (!segments_.empty()) segments_.back()->Stop();
  }

  // A host that asks waits for the segments to complete: a rise since the
  // last notice is posted before the answer, so the host hears of the
  // completion before it acts on it. Asked after a stop, the recording has
  // ended: its microphone is closed.
  int Progress() EXCLUDES(mutex_) {
    Reap();
    CaptureNoticeProc proc = nullptr;
    intptr_t target = 0;
    int progress = 0;
    bool recording = false;
    {
      platform::MutexLock lock(mutex_);
      progress = ProgressLocked();
      recording = std::any_of(segments_.begin(), segments_.end(),
                              [](const auto& s) { return s->Recording(); });
      if (progress > lastPostedProgress_) {
        lastPostedProgress_ = progress;
        proc = proc_;
        target = target_;
      }
    }
    if (!recording) microphone_.Close();
    if (proc != nullptr) proc(target, kNoticeRecordProgress, progress);
    return progress;
  }

  void SetProc(CaptureNoticeProc proc, intptr_t target) {
    platform::MutexLock lock(mutex_);
    proc_ = proc;
    target_ = target;
  }

  SegmentStatistics LastStatistics() {
    platform::MutexLock lock(mutex_);
    return segments_.empty() ? lastStatistics_ : segments_.back()->Statistics();
  }

  std::optional<SegmentStatistics> StatisticsOf(int64_t id) {
    platform::MutexLock lock(mutex_);
    for (const auto& s : segments_) {
      SegmentStatistics stats = s->Statistics();
      if (stats.id == id) return stats;
    }
    const auto ended = ended_.find(id);
    if (ended == ended_.end()) return std::nullopt;
    return ended->second;
  }

  void SetDumpFolder(const std::string& folder) {
    platform::MutexLock lock(mutex_);
    dumpFolder_ = folder;
  }
  std::string DumpFolder() {
    platform::MutexLock lock(mutex_);
    return dumpFolder_;
  }
  // Each returns what it replaced.
  std::string SetDisplay(std::string display) {
    platform::MutexLock lock(mutex_);
    std::swap(display_, display);
    return display;
  }
  std::function<void()> SetBeforeFirstPicture(std::function<void()> hook) {
    platform::MutexLock lock(mutex_);
    std::swap(beforeFirstPicture_, hook);
    return hook;
  }
  std::function<void()> BeforeFirstPicture() {
    platform::MutexLock lock(mutex_);
    return beforeFirstPicture_;
  }
  std::string Display() {
    platform::MutexLock lock(mutex_);
    if (!display_.empty()) return display_;
    const char* env = std::getenv("DISPLAY");
    return env != nullptr ? env : "";
  }

 private:
  int ProgressLocked() const REQUIRES(mutex_) {
    int least = 100;
    for (const auto& s : segments_) {
      if (s->Recording()) return 0;
      least = std::min(least, s->Complete() ? 100 : std::min(s->Progress(), 99));
    }
    return least;
  }

  // Ends the threads of the segments that are complete. Their destructors
  // run without the lock: a segment's last report takes it.
  void Reap() EXCLUDES(mutex_) {
    std::vector<std::unique_ptr<Segment>> done;
    {
      platform::MutexLock lock(mutex_);
      for (auto it = segments_.begin(); it != segments_.end();) {
        if ((*it)->Complete()) {
          lastStatistics_ = (*it)->Statistics();
          ended_[lastStatistics_.id] = lastStatistics_;
          done.push_back(std::move(*it));
          it = segments_.erase(it);
        } else {
          ++it;
        }
      }
    }
  }

  // The completion of a segment is reported through Progress; here only
  // the end of one that ended on its own, which ends the recording (a full
  // disk only pauses it), and of one whose start failed late.
  void OnSegmentEvent(Segment* segment, Segment::Event event) EXCLUDES(mutex_) {
    if (event != Segment::Event::kComplete) return;
    const SegmentStatistics stats = segment->Statistics();
    if (!stats.endedOnItsOwn && !stats.startFailed) return;
    if (stats.endedOnItsOwn && !stats.diskFull) microphone_.Close();
    CaptureNoticeProc proc = nullptr;
    intptr_t target = 0;
    {
      platform::MutexLock lock(mutex_);
      proc = proc_;
      target = target_;
    }
    if (proc == nullptr) return;
    if (stats.endedOnItsOwn) {
      proc(target, kNoticeRecordSaved, 0);
    } else {
      proc(target, kNoticeRecordNotStarted, stats.id);
    }
  }

  // The recording's sound server stream, open from its first start to its
  // end, across the pauses; it outlives the segments.
  KeptMicrophone microphone_;
  platform::Mutex mutex_;
  std::vector<std::unique_ptr<Segment>> segments_ GUARDED_BY(mutex_);  // in recording order
  CaptureNoticeProc proc_ GUARDED_BY(mutex_) = nullptr;
  intptr_t target_ GUARDED_BY(mutex_) = 0;
  int lastPostedProgress_ GUARDED_BY(mutex_) = 0;  // since the last stop
  std::string dumpFolder_ GUARDED_BY(mutex_);
  std::string display_ GUARDED_BY(mutex_);
  std::function<void()> beforeFirstPicture_ GUARDED_BY(mutex_);
  SegmentStatistics lastStatistics_ GUARDED_BY(mutex_);
  int64_t nextId_ GUARDED_BY(mutex_) = 1;
  std::map<int64_t, SegmentStatistics> ended_ GUARDED_BY(mutex_);  // by number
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

platform::StatusOr<int64_t> StartCapture(const char* path, const AudioCaptureParams* audio,
                                         const VideoCaptureParams* video) {
  Recorder& recorder = TheRecorder();
  if (path == nullptr || *path == '\0' || audio == nullptr || video == nullptr) {
    recorder.Stop();
    return platform::Status::Error("no file or no capture parameters");
  }
  SegmentSettings settings;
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
void SetDumpFolder(const std::string& folder) { TheRecorder().SetDumpFolder(folder); }
SegmentStatistics LastSegmentStatistics() { return TheRecorder().LastStatistics(); }
std::optional<SegmentStatistics> SegmentStatisticsOf(int64_t id) {
  return TheRecorder().StatisticsOf(id);
}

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
  return capture::StartCapture(path, audio, video).ok() ? 0 : -1;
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
