// Write-behind through sync_file_range and POSIX_FADV_DONTNEED.
#include "platform/mp4join/write_behind.h"

#include <fcntl.h>

namespace platform::remux {

// A write-back start covers everything since started_, not exactly kSpan: with kSpan at 8 MiB, a
// write ending at 9 MiB starts write-back of bytes 0 to 9 MiB.
bool WriteBehind::Wrote(off_t pos) {
  if (pos - started_ < kSpan) return true;
  if (sync_file_range(fd_, started_, pos - started_, SYNC_FILE_RANGE_WRITE) != 0) return false;
  started_ = pos;
  in_flight_.push_back(pos);
  while (in_flight_.size() > kSpansInFlight) {
    const off_t end = in_flight_.front();
    in_flight_.pop_front();
    if (end <= written_) continue;
    if (sync_file_range(fd_, written_, end - written_,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                            SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
      return false;
    }
    // The pages are dropped only after the waiting sync, so they are already on the disk.
    posix_fadvise(fd_, written_, end - written_, POSIX_FADV_DONTNEED);
    written_ = end;
  }
  return true;
}

}  // namespace platform::remux
