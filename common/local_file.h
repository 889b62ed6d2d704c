// LocalFile: the holder of at most one open file, with 64-bit positions.
// Used by the log files, uploads, downloads and file digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace common {

class LocalFile {
 public:
  enum Mode {
    kRead = 0,    // "rb"
    kWrite = 1,   // "wb"
    kUpdate = 2,  // "r+b", or "wb" when the file cannot be opened so
  };

  LocalFile() = default;
  ~LocalFile();
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  // The path is UTF-8 and is converted to the locale's code page. False when
  // a file is already open or the mode is unknown.
  bool Open(const char* utf8_path, int mode);
  bool IsOpen() const { return file_ != nullptr; }
  void Close();  // flushes

  int64_t Tell() const;   // -1 without a file
  int64_t Size();         // -1 without a file; 0 when seeking fails
  bool Seek(int64_t offset);  // from the start
  bool SeekToEnd();
  size_t Write(const void* data, size_t length);  // count written
  size_t Read(void* data, size_t length);         // count read, 0 at the end
  bool Flush();

 private:
  FILE* file_ = nullptr;
};

}  // namespace common
