// LogFileSink: where the lines of a log land, for every log front-end of
// the tree (common's LogFile with LogPrintf and the statements, talvo's
// CDebugLog). A dated file "<directory><base name><yyyymmdd>[.<hhmmss>].txt",
// a new one each day and, with a roll size, each time the file has grown
// beyond it; or one fixed file. Every Write opens the file for appending,
// writes, flushes and closes it: a line is on disk when Write returns, and
// two writers of one file (or two processes) never write over each other's
// lines. Not locked: its owner serialises the writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

class LogFileSink {
 public:
  enum class Result { kWritten, kCannotOpen, kFailed };
  // How the names are written: UTF-8, opened under the system's code page
  // (as LocalFile does), or bytes the system takes as they are.
  enum class Names { kUtf8, kSystem };

  // Dated files; directory gets a trailing separator unless it is empty.
  // roll_size 0: no rolling by size.
  LogFileSink(std::string directory, std::string base_name, int roll_size, Names names);
  // Every line to one fixed file (a roll size is kept, not applied).
  LogFileSink(std::string fixed_path, int roll_size, Names names);

  Result Write(const char* data, size_t length);

  // The file the next Write goes to unless the day changes or it rolls.
  std::string CurrentPath();
  // The file name of day (yyyymmdd), with the time of day when rolling.
  std::string DatedPath(int day, bool rolling) const;

  const std::string& directory() const { return directory_; }
  const std::string& base_name() const { return base_name_; }
  const std::string& fixed_path() const { return fixed_path_; }
  int roll_size() const { return roll_size_; }
  // The dated file of the last write ("" before the first).
  const std::string& dated_path() const { return current_path_; }
  // Bytes in the current file after the last write.
  int64_t current_size() const { return current_size_; }
  void ResetSize() { current_size_ = 0; }

 private:
  std::string directory_;
  std::string base_name_;
  std::string fixed_path_;
  int roll_size_ = 0;
  Names names_ = Names::kSystem;
  int current_day_ = 0;
  int64_t current_size_ = 0;
  std::string current_path_;
};

}  // namespace common
