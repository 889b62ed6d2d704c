// Where the record files lie, the keys they are enciphered with, and reading
// and replacing them whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace pelliq {

// Key texts of "users.db" and "userconfig.db": the settings of
// <program folder>/config/pelliq.xml, else the built-in defaults:
//   <pelliq><recordfiles users_key="24 characters" userconfig_key="24 characters"/></pelliq>
// A setting of any other length is ignored (with a note that never shows it).
const std::string& UsersDbKey();
const std::string& UserConfigDbKey();

// <allusers folder><name>; empty without a data folder.
std::string RecordFilePath(std::string_view name);

enum class FileRead { kOk, kMissing, kFailed };
// Reads a record file of at most max_size bytes, as a settings file
// (platform/files); a larger file, one that is not a regular file or one that
// cannot be read gives kFailed and leaves contents empty.
FileRead ReadRecordFile(const std::string& path, std::size_t max_size, std::string& contents);
// Replaces the file whole (temporary file beside it, fsync, rename), mode 0600.
bool ReplaceRecordFile(const std::string& path, std::string_view contents);
// The lock file "<path>.lock" beside a record file, held around each
// read-modify-write of it: a save of another process waits, so neither loses
// the other's change. Not ok() when the lock file cannot be had.
platform::FileLock LockRecordFile(const std::string& path);

inline uint32_t LoadBe32(const char* p) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{u[0]} << 24) | (uint32_t{u[1]} << 16) | (uint32_t{u[2]} << 8) | u[3];
}
inline void StoreBe32(char* p, uint32_t v) {
  for (int i = 3; i >= 0; --i, v >>= 8) p[i] = static_cast<char>(v & 0xff);
}
inline uint64_t LoadBe64(const char* p) {
  return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
}
inline void StoreBe64(char* p, uint64_t v) {
  StoreBe32(p, static_cast<uint32_t>(v >> 32));
  StoreBe32(p + 4, static_cast<uint32_t>(v));
}

}  // namespace pelliq
