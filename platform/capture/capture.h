// Capture layer: records the X screen and the default microphone into MP4
// segment files (H.264 and AAC, the index at the front) over FFmpeg's
// libraries, with the functions the recording toolbar calls.
//
// One segment records from StartLocalCapture to StopLocalCapture. Opening
// the screen, the microphone, the encoders and the file happens inside
// StartLocalCapture, so a capture that cannot start says so at once; only
// the sound server's answer and its stream come after it returned, on the
// layer's threads, as the recording, encoding and writing do. After
// StopLocalCapture the segment is completed in the background (queued
// pictures and sound encoded, the index written at the front) and GetProgress
// reaches 100 once every segment is complete.
//
// The sound server's stream stays open from a recording's first start to its
// end, across its pauses (what it hears in a pause is dropped), so a resumed
// segment's sound begins with its picture: a new stream may carry no sound
// for a second or more. The recording ends, and the stream is closed, when
// the host asks GetProgress after a stop, when a segment ends on its own, or
// when the layer is torn down; a stream that fails is replaced at the next
// start.
//
// A segment's file keeps room on its disk to be completed: when the disk has
// no more to give, the segment ends on its own and completes with what it
// recorded (SegmentStatistics::diskFull), and the recording's microphone
// stays open as in a pause.
//
// Notices reach the host through the proc given to SetCaptureNoticeProc,
// never under one of the layer's locks: kNoticeRecordSaved (lparam 0), on a
// thread of the layer, when a segment ended on its own (the screen or the
// microphone went away, the disk had no more room, the file could not be
// written) and its file is complete, as far as it could be written;
// kNoticeRecordNotStarted, whose lparam is the segment's number, on a thread
// of the layer, when the sound server did not give the microphone after
// StartLocalCapture returned (the start failed late: nothing is recorded
// and no file is left, as for a start that fails at once; a stop that came
// first ends the segment as usual, silent); kNoticeRecordProgress with the
// completion percent to a host that waits for the segments after a stop, on
// the thread that calls GetProgress. A stop nobody waits for (a pause) posts
// no progress. SegmentStatisticsOf tells which segment ended and why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/status/status.h"

extern "C" {

struct AudioCaptureParams {
  int32_t sampleRate;
  int32_t bitsPerSample;
  int32_t channels;
};
static_assert(sizeof(AudioCaptureParams) == 12);
static_assert(offsetof(AudioCaptureParams, sampleRate) == 0);
static_assert(offsetof(AudioCaptureParams, bitsPerSample) == 4);
static_assert(offsetof(AudioCaptureParams, channels) == 8);

struct VideoCaptureParams {
  int32_t width;
  int32_t height;
  int32_t bitrate;  // kbit/s
  int32_t frameRate;
};
static_assert(sizeof(VideoCaptureParams) == 16);
static_assert(offsetof(VideoCaptureParams, width) == 0);
static_assert(offsetof(VideoCaptureParams, height) == 4);
static_assert(offsetof(VideoCaptureParams, bitrate) == 8);
static_assert(offsetof(VideoCaptureParams, frameRate) == 12);

// Size of the buffers the two information calls fill.
inline constexpr int kCaptureDeviceInfoBufferSize = 4000;

// The devices a recording uses, as entries of two 200-byte NUL-terminated
// fields (name, description) in a kCaptureDeviceInfoBufferSize-byte buffer:
// the sound server's default capture source, and the X display. Return the
// number of entries written (1).
int GetAudioCaptureInfo(char* buffer);
int GetVideoCaptureInfo(char* buffer);

// The display mode is never changed here: returns 0.
int ChangeDisplayModeForRecord();
int ReSetDisplayModeForRecord();

// Starts recording a segment into the MP4 file at path (replaced when it
// exists). The two texts are unused. The records are copied. A segment that
// still records is stopped first. Returns 0 when the recording runs, -1 when
// it could not start (no file is left behind); capture::StartCapture is the
// same start and says why. A sound server that fails to answer after the
// return fails the start late (kNoticeRecordNotStarted).
int StartLocalCapture(const char* path, const char* unused1, const char* unused2,
                      const AudioCaptureParams* audio, const VideoCaptureParams* video);

// Ends the segment that records, if any; it completes in the background.
int StopLocalCapture();

// 100 when no segment records or completes; while segments complete, their
// least completion percent (0-99); 0 while a segment records. When the
// percent rose above the last one posted since the last stop, it is posted
// as kNoticeRecordProgress before the call returns, so the notices of a wait
// rise to 100. Asked while no segment records, it ends the recording: the
// microphone is closed. Called from one thread.
int GetProgress();

// Window messages the layer posts.
inline constexpr int kNoticeRecordSaved = 1528;
inline constexpr int kNoticeRecordProgress = 1629;
inline constexpr int kNoticeRecordNotStarted = 1530;

// Receives the layer's notices; target is the value given with the proc,
// through which the host finds its receiver. Runs on a layer thread and must
// not block.
typedef void (*CaptureNoticeProc)(intptr_t target, int message, int64_t lparam);
// Sets (or, with a null proc, clears) the receiver of the notices.
void SetCaptureNoticeProc(CaptureNoticeProc proc, intptr_t target);

}  // extern "C"

namespace capture {

// StartLocalCapture: the number of the segment it started (1 for the first
// of the process, then one more for each start), or the failure that kept
// it from starting.
platform::StatusOr<int64_t> StartCapture(const char* path, const AudioCaptureParams* audio,
                                         const VideoCaptureParams* video);

// Folder of the crash dumps of the layer's threads (empty: none written).
void SetDumpFolder(const std::string& folder);

// Counts of one segment.
struct SegmentStatistics {
  int64_t id = 0;              // the segment's number (StartCapture)
  int64_t framesCaptured = 0;  // screen pictures taken
  int64_t framesDropped = 0;   // taken but not encoded in time
  int64_t framesRepeated = 0;  // written again to fill a missed frame time
  int64_t framesWritten = 0;   // pictures in the file
  int64_t audioSamples = 0;    // per channel, in the file
  // Segment time, in microseconds, at which the microphone's first sound in
  // the file was heard; -1 before any. A new sound server stream, as a
  // recording's first part opens after the start returned, may begin late.
  int64_t firstSoundUs = -1;
  bool endedOnItsOwn = false;  // not by StopLocalCapture
  // Its microphone could not be opened after StartLocalCapture returned and
  // before a stop: it recorded nothing, and its file is removed.
  bool startFailed = false;
  // It ended on its own because its disk had no more room: its file holds
  // what was recorded up to then.
  bool diskFull = false;
  bool complete = false;       // the file is complete
  platform::Status failure;    // why it ended on its own or failed; ok otherwise
};
// Of the segment that records, or else of the last one.
SegmentStatistics LastSegmentStatistics();
// Of the segment with this number; nullopt when none started with it.
std::optional<SegmentStatistics> SegmentStatisticsOf(int64_t id);

// Tests: while one lives, new segments take the screen from this X display
// instead of $DISPLAY; the previous choice comes back when it ends.
class DisplayForTesting {
 public:
  explicit DisplayForTesting(const std::string& display);
  ~DisplayForTesting();
  DisplayForTesting(const DisplayForTesting&) = delete;
  DisplayForTesting& operator=(const DisplayForTesting&) = delete;

 private:
  std::string previous_;
};

// Tests: while one lives, hook runs on each new segment's screen thread
// before its first picture is grabbed, so a test can hold the screen back;
// the previous hook comes back when it ends.
class BeforeFirstPictureForTesting {
 public:
  explicit BeforeFirstPictureForTesting(std::function<void()> hook);
  ~BeforeFirstPictureForTesting();
  BeforeFirstPictureForTesting(const BeforeFirstPictureForTesting&) = delete;
  BeforeFirstPictureForTesting& operator=(const BeforeFirstPictureForTesting&) = delete;

 private:
  std::function<void()> previous_;
};

}  // namespace capture
