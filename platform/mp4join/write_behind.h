// Write-behind for a long output file: what is written is handed to the disk
// span by span and, once there, dropped from the page cache, so that the
// final fsync has little left to write and a long output does not fill
// memory with pages nobody reads again (new page cache pages cost more to
// take than the ones just dropped).
#pragma once

#include <sys/types.h>

#include <deque>

namespace platform::remux {

class WriteBehind {
 public:
  explicit WriteBehind(int fd) : fd_(fd) {}

  // Called after each write with the file position it ended at. Starts the
  // write-back of what was written since the last start once that is a span
  // long; with more spans than kSpansInFlight on their way, waits for the
  // oldest and drops its pages. False on a write-back error: the wait that
  // reports it also clears it for the final fsync, so the output must fail.
  bool Wrote(off_t pos);

  static constexpr off_t kSpan = 8 << 20;
  static constexpr size_t kSpansInFlight = 3;

 private:
  const int fd_;
  off_t started_ = 0;            // write-back started below here
  off_t written_ = 0;            // on the disk and dropped below here
  std::deque<off_t> in_flight_;  // ends of the spans started, oldest first
};

}  // namespace platform::remux
