// LocalFile: one open file stream with 64-bit positions.
#include "common/local_file.h"

#include <string>

#include "common/text_utils.h"

namespace common {

LocalFile::~LocalFile() { Close(); }

// Refuses to replace an open stream, so reopening needs Close first; on failure file_ stays null
// and the object can be used again.
bool LocalFile::Open(const char* utf8_path, int mode) {
  if (file_ != nullptr || utf8_path == nullptr) return false;
  std::string path = Utf8ToAnsiString(utf8_path);
  switch (mode) {
    case kRead:
      file_ = fopen(path.c_str(), "rb");
      break;
    case kWrite:
      file_ = fopen(path.c_str(), "wb");
      break;
    // Opens an existing file for reading and writing without truncating it; only when that fails
    // is a new empty file created.
    case kUpdate:
      file_ = fopen(path.c_str(), "r+b");
      if (file_ == nullptr) file_ = fopen(path.c_str(), "wb");
      break;
    default:
      return false;
  }
  return file_ != nullptr;
}

// Resetting file_ makes a second call do nothing, which lets the destructor call it after an
// explicit Close.
void LocalFile::Close() {
  if (file_ == nullptr) return;
  fflush(file_);
  fclose(file_);
  file_ = nullptr;
}

int64_t LocalFile::Tell() const {
  if (file_ == nullptr) return -1;
  return static_cast<int64_t>(ftello(file_));
}

// Seeks to the end and back to the saved position, so the position is unchanged after the call; a
// failed seek to the end returns 0, not -1.
int64_t LocalFile::Size() {
  if (file_ == nullptr) return -1;
  off_t here = ftello(file_);
  if (fseeko(file_, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(file_);
  fseeko(file_, here, SEEK_SET);
  return static_cast<int64_t>(end);
}

bool LocalFile::Seek(int64_t offset) {
  return file_ != nullptr && fseeko(file_, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool LocalFile::SeekToEnd() { return file_ != nullptr && fseeko(file_, 0, SEEK_END) == 0; }

size_t LocalFile::Write(const void* data, size_t length) {
  // Null data or a zero length return 0 without touching the stream, the same result as a write
  // that stored nothing.
  if (file_ == nullptr || data == nullptr || length == 0) return 0;
  return fwrite(data, 1, length, file_);
}

size_t LocalFile::Read(void* data, size_t length) {
  if (file_ == nullptr || data == nullptr || length == 0) return 0;
  return fread(data, 1, length, file_);
}

bool LocalFile::Flush() { return file_ != nullptr && fflush(file_) == 0; }

}  // namespace common
