// A segment's MP4 file, written through a descriptor of its own, with room
// kept allocated beyond what is written: completing the file (the muxer's
// last packets, the index and the shift that puts the index in front) needs
// room the disk may no longer have by then. The room lies past the file's
// end, so nothing else can take it, and what is left of it is given back
// when the file is closed. Where the file system cannot allocate ahead, the
// free space is watched against the room instead.
//
// Used by one thread (the segment's encoder thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files/handles.h"
#include "platform/status/status.h"

struct AVIOContext;

namespace capture {

class SegmentFile {
 public:
  // Creates (or empties) the file at path, with room of the given size.
  static platform::StatusOr<std::unique_ptr<SegmentFile>> Create(const std::string& path,
                                                                 int64_t room);
  ~SegmentFile();
  SegmentFile(const SegmentFile&) = delete;
  SegmentFile& operator=(const SegmentFile&) = delete;

  // Writes into the file, seekable; owned by the file.
  AVIOContext* io() const { return io_; }
  // Keeps room of this size beyond what is written; false when the disk
  // has no more to give.
  bool KeepRoom(int64_t room);
  // Bytes written so far, up to the furthest end written.
  int64_t written() const { return end_; }
  // errno of the write that failed (0: none).
  int writeError() const { return writeError_; }
  // Writes what is buffered and closes the file, giving back the room not
  // used; false when something could not be written.
  bool Close();

 private:
  SegmentFile(std::string path, platform::UniqueFd fd);
  static int Write(void* opaque, uint8_t* data, int size);
  static int64_t Seek(void* opaque, int64_t offset, int whence);

  const std::string path_;
  platform::UniqueFd fd_;
  AVIOContext* io_ = nullptr;
  int64_t position_ = 0;   // where the next write goes
  int64_t end_ = 0;        // the furthest end written
  int64_t roomEnd_ = 0;    // allocated up to here
  bool watched_ = false;   // the file system cannot allocate ahead
  int64_t watchedAt_ = -1; // end_ at the last look at the free space
  int writeError_ = 0;
};

}  // namespace capture
