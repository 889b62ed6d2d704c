// The sound server's stream of one recording, kept open from its first
// segment to its end. A new stream may carry no sound for a while (a
// speaker's monitor that rendered seconds ahead, a source the server wakes),
// so every resume would begin silent; one stream goes on. A segment takes it
// over at its start and gives it back once its sound has reached its stop;
// while no segment holds it (a pause) what the server sends is dropped as it
// comes.
//
// Segments claim it in the order they start, on the thread that starts them,
// and each takes it on its own microphone thread once the segments before
// it have given it back. A stream that failed, or that is no longer the kept
// one, is closed when given back.
#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include "platform/capture/pulse_input.h"
#include "platform/sync/mutex.h"

namespace capture {

class KeptMicrophone {
 public:
  KeptMicrophone() = default;
  ~KeptMicrophone();
  KeptMicrophone(const KeptMicrophone&) = delete;
  KeptMicrophone& operator=(const KeptMicrophone&) = delete;

  // At a segment's start: true puts `segment` in line for the kept stream of
  // this sound format, and from now on the stream keeps what it hears for
  // it; false when there is none that can serve (the segment opens its own
  // and hands it to Adopt).
  bool Claim(const void* segment, int rate, int channels) EXCLUDES(mutex_);
  // The claimed stream, once the segments before have given it back, ready
  // for a new reading; null when it failed or another took its place
  // meanwhile, or when it was not back by the deadline. The segment leaves
  // the line either way.
  std::unique_ptr<PulseInput> Take(const void* segment,
                                   std::chrono::steady_clock::time_point deadline) EXCLUDES(mutex_);
  // A stream a segment opened becomes the kept one; the one before is closed
  // once no segment holds it.
  void Adopt(const PulseInput* input, int rate, int channels) EXCLUDES(mutex_);
  // From a segment whose reading has ended, also one that never took the
  // stream (null): it leaves the line.
  void GiveBack(const void* segment, std::unique_ptr<PulseInput> input) EXCLUDES(mutex_);
  // The recording has ended: the stream is closed once no segment holds it
  // or waits for it (a segment that claims it before then keeps it open).
  void Close() EXCLUDES(mutex_);

 private:
  struct Waiter {
    const void* segment;
    const PulseInput* stream;  // the one it claimed
  };
  std::deque<Waiter>::iterator Find(const void* segment) REQUIRES(mutex_);
  // With no segment waiting, the idle stream drops what comes, or goes to
  // *closed when the recording has ended; one that failed goes there too.
  void SettleLocked(std::unique_ptr<PulseInput>* closed) REQUIRES(mutex_);

  platform::Mutex mutex_;
  platform::CondVar changed_;
  const PulseInput* kept_ GUARDED_BY(mutex_) = nullptr;  // idle or held by a segment
  std::unique_ptr<PulseInput> idle_ GUARDED_BY(mutex_);  // the kept one, held by none
  int rate_ GUARDED_BY(mutex_) = 0;
  int channels_ GUARDED_BY(mutex_) = 0;
  bool closing_ GUARDED_BY(mutex_) = false;     // close the kept one once free
  std::deque<Waiter> line_ GUARDED_BY(mutex_);  // in the order the segments started
};

}  // namespace capture
