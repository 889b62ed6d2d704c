// The sound server's default source, recorded through libpulse. libpulse's
// own thread takes the sound in as it comes; the reader waits for it on a
// condition of its own with a bound, so a sound server that stalls never
// holds its reader, and one that goes ends the reading at the next read.
// One stream may serve several readings one after the other (a recording's
// segments): between them it drops what comes, and each reading's first
// block is timed as the stream's first is.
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
  // Open in two halves. Connect waits only until the server's socket took
  // the connection (at most `timeoutUs`), so it fails at once where no
  // server listens; Finish then waits at most `timeoutUs` for the server's
  // answer and the stream; a stream it could not finish has failed. A
  // connected stream is used only once Finish has succeeded.
  static platform::StatusOr<std::unique_ptr<PulseInput>> Connect(const std::string& client,
                                                                  int64_t timeoutUs);
  platform::Status Finish(int rate, int channels, int fragmentUs, int64_t timeoutUs);
  // After a failed Finish: whether the server failed or ended the connection
  // (it refused the client), rather than leaving it unanswered or refusing
  // only the stream.
  bool Refused() const { return refused_; }
  ~PulseInput();
  PulseInput(const PulseInput&) = delete;
  PulseInput& operator=(const PulseInput&) = delete;

  enum class Result { kSound, kNothingYet, kFailed };
  // Appends the next block of sound the server sent (a fragment, when it
  // keeps up) to `sound`, waiting at most `waitUs` for one: a reader that fell
  // behind takes what it missed a block at a time, and can stop in between.
  // `heardWallUs`: the wall-clock time its first sample was heard, from the
  // server's last report of how far its recording had come, or -1 while no
  // report made after the server wrote that sample tells; the first block of
  // a reading waits for one, and goes out with -1 only when none came in
  // time. kFailed once the server has gone (failure() says why); every read
  // after that fails too.
  Result Read(std::vector<uint8_t>* sound, int64_t* heardWallUs, int waitUs);
  // Puts back the last `length` bytes the reader was handed (sound past the
  // end of its reading): the next block begins with them.
  void Unread(const uint8_t* data, size_t length);
  // From now on what the server sends, and what was put back, is dropped as
  // it comes, so none piles up while no reading takes it; its bytes still
  // count, so the times of the sound after it stay exact.
  void Drop();
  // Ends dropping: what comes from now on is kept, and the next block is the
  // first of a new reading.
  void Keep();
  // Whether the server has gone or ended the stream.
  bool Failed();
  const std::string& failure() const { return failure_; }
  // How long after it was heard the server hands a sound over at most: the
  // source's configured latency and one fragment, as the server last
  // reported them; -1 before it has.
  int64_t DeliveryLatencyUs();

 private:
  PulseInput() = default;
  platform::Status FinishStream(int rate, int channels, int fragmentUs, int64_t timeoutUs);
  // Runs ready() under the main loop's lock until it holds; false (with
  // failure_) once the connection or the stream has failed or ended, whatever
  // ready() says, or when the steady clock passes deadlineUs first.
  template <typename Ready>
  bool WaitUntil(Ready ready, int64_t deadlineUs);
  // The count of changes libpulse's thread reported so far, and a wait for
  // one after `seen`; false when deadlineUs came first.
  uint64_t Changes();
  bool WaitForChange(uint64_t seen, int64_t deadlineUs);
  // Under the main loop's lock: the next block, if one came.
  Result TakeBlock(std::vector<uint8_t>* sound, int64_t* heardWallUs);
  // Under the main loop's lock: drops what the stream holds.
  void DropQueued();
  // Under the main loop's lock: when the byte at `index` of the stream was
  // heard, on the wall clock; -1 while no report made after the server wrote
  // it tells.
  int64_t HeardWallUs(int64_t index) const;
  // Under the main loop's lock, while the first block waits for its time:
  // asks the server for a report; false once the wait has gone on too long.
  bool AwaitReport();
  bool Good() const;
  void NoteFailure();
  // From libpulse's thread: something changed.
  static void Changed(void* self);
  static void StreamChanged(pa_stream*, void* self) { Changed(self); }
  static void ContextChanged(pa_context*, void* self) { Changed(self); }
  static void SoundCame(pa_stream*, size_t, void* self);
  static void ReportCame(pa_stream*, int, void* self);

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool running_ = false;
  bool refused_ = false;
  std::string failure_;  // the reader's alone
  int bytesPerSecond_ = 0;
  // Under the main loop's lock:
  int64_t readBytes_ = 0;          // handed out or dropped so far
  std::vector<uint8_t> putBack_;   // the stream's bytes from readBytes_ on, before libpulse's
  bool dropping_ = false;
  bool firstOfReading_ = true;     // the next block waits for its time
  bool reportAsked_ = false;       // an answer is awaited
  int64_t reportWaitSinceUs_ = -1;  // steady clock; -1: not waiting yet

  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t changes_ = 0;  // under mutex_
};

}  // namespace capture
