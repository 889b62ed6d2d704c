// The sound server's default source, recorded through libpulse with its main
// loop run by the reading thread itself: every wait is bounded, so a sound
// server that stalls never holds its reader, and one that goes ends the
// reading at the next read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status/status.h"

struct pa_context;
struct pa_mainloop;
struct pa_stream;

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
  // Appends the sound that has come to `sound`, waiting at most `waitUs` for
  // some. `heardWallUs`: the wall-clock time the first of it was heard, or -1
  // while the server has not said how late its sound comes. kFailed once the
  // server has gone (failure() says why); every read after that fails too.
  Result Read(std::vector<uint8_t>* sound, int64_t* heardWallUs, int waitUs);
  const std::string& failure() const { return failure_; }

 private:
  PulseInput() = default;
  // Runs the main loop once, waiting at most waitUs for the server.
  bool Iterate(int waitUs);
  // Runs the main loop until ready() holds; false (with failure_) when the
  // connection fails or the steady clock passes deadlineUs first.
  template <typename Ready>
  bool WaitUntil(Ready ready, int64_t deadlineUs);
  bool Good() const;
  Result Fail();

  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string failure_;
};

}  // namespace capture
