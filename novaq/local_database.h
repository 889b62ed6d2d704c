// "update.db": the ready version (the newest whose every file arrived and
// passed its digest) and its file list, in the tables tbl_update_version and
// tbl_update_files. Every operation opens and closes its own connection.
#pragma once

#include <cstdint>
#include <string>

#include "novaq/novaq.h"

namespace novaq {

struct UpdatePendingVersion;

class LocalDataBase {
 public:
  explicit LocalDataBase(std::string path_utf8);

  const std::string& Path() const { return path_; }

  // Replaces both tables with the pending version and its files in one
  // transaction: a reader sees the old set or the new one, never a part.
  // False (the old content kept) when the write fails.
  bool SetVersionReady(const UpdatePendingVersion& pending);
  // The stored version in the library's buffer, or NULL when there is none.
  const char* GetNewReadyVersion();
  // A new array of the stored files with rebuilt local paths, or NULL with
  // *count 0. The caller keeps the array.
  UpdateFileRecord* GetFileList(int32_t* count);

 private:
  bool WriteAll(const UpdatePendingVersion& pending, int* sqlite_code);

  std::string path_;
};

// The process's database object, created on first use in novaq's update
// folder.
LocalDataBase* GetLocalDatabase();

// Most rows a file list may claim; larger counts are treated as unreadable.
inline constexpr int32_t kMaxFileRows = 100000;

}  // namespace novaq
