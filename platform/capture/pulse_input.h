// The sound server's default source, recorded through libpulse. libpulse's
// own thread takes the sound in as it comes; the reader waits for it on a
// condition of its own with a bound, so a sound server that stalls never
// holds its reader, and one that goes ends the reading at the next read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/status/status.h"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace capture {

class PulseInput {
 public:
  // Connects as `client` and records 16-bit interleaved sound of `channels`
  // channels at `rate`, handed over about every `fragmentUs`. Waits at most
  // `timeoutUs` for the server; why it could not be opened otherwise.
  static platform::StatusOr<std::unique_ptr<PulseInput>> Open(const std::string& client, int rate,
                                                               int channels, int fragmentUs,
                                                               int64_t timeoutUs);
  ~PulseInput();
  PulseInput(const PulseInput&) = delete;
  PulseInput& operator=(const PulseInput&) = delete;

  enum class Result { kSound, kNothingYet, kFailed };
  // Appends the next block of sound the server sent (a fragment, when it
  // keeps up) to `sound`, waiting at most `waitUs` for one: a reader that fell
  // behind takes what it missed a block at a time, and can stop in between.
  // `heardWallUs`: the wall-clock time its first sample was heard, or -1 while
  // the server has not said how late its sound comes. kFailed once the server
  // has gone (failure() says why); every read after that fails too.
  Result Read(std::vector<uint8_t>* sound, int64_t* heardWallUs, int waitUs);
  const std::string& failure() const { return failure_; }

 private:
  PulseInput() = default;
  // Runs ready() under the main loop's lock until it holds; false (with
  // failure_) when the connection fails or the steady clock passes
  // deadlineUs first.
  template <typename Ready>
  bool WaitUntil(Ready ready, int64_t deadlineUs);
  // The count of changes libpulse's thread reported so far, and a wait for
  // one after `seen`; false when deadlineUs came first.
  uint64_t Changes();
  bool WaitForChange(uint64_t seen, int64_t deadlineUs);
  // Under the main loop's lock: the next block, if one came.
  Result TakeBlock(std::vector<uint8_t>* sound, int64_t* heardWallUs);
  bool Good() const;
  void NoteFailure();
  // From libpulse's thread: something changed.
  static void Changed(void* self);
  static void StreamChanged(pa_stream*, void* self) { Changed(self); }
  static void ContextChanged(pa_context*, void* self) { Changed(self); }
  static void SoundCame(pa_stream*, size_t, void* self) { Changed(self); }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  std::string failure_;  // the reader's alone

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;  // under mutex_
};

}  // namespace capture
