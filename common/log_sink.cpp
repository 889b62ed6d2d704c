// The one file sink of the logs.
#include "common/log_sink.h"

#include <fcntl.h>

#include <cstdio>
#include <utility>

#include "common/code_pages.h"
#include "common/path_utils.h"
#include "common/time_utils.h"
#include "platform/files/files.h"

namespace common {

LogFileSink::LogFileSink(std::string directory, std::string base_name, int roll_size, Names names)
    : directory_(std::move(directory)),
      base_name_(std::move(base_name)),
      roll_size_(roll_size),
      names_(names) {
  AppendPathSeparator(directory_);
}

LogFileSink::LogFileSink(std::string fixed_path, int roll_size, Names names)
    : fixed_path_(std::move(fixed_path)), roll_size_(roll_size), names_(names) {}

// E.g. directory "logs/", base "app", day 20240915 give "logs/app20240915.txt"; rolling inserts
// "." and NowAsHms printed by std::to_string before ".txt".
std::string LogFileSink::DatedPath(int day, bool rolling) const {
  std::string name = directory_;
  name += base_name_;
  name += std::to_string(day);
  if (rolling) {
    name += '.';
    name += std::to_string(NowAsHms());
  }
  name += ".txt";
  return name;
}

// The dated name is rebuilt only when the day changes; the new day starts with size 0 and, with a
// roll size, a name carrying the time.
std::string LogFileSink::CurrentPath() {
  if (!fixed_path_.empty()) return fixed_path_;
  const int today = TodayAsYmd();
  if (today != current_day_) {
    current_day_ = today;
    current_size_ = 0;
    current_path_ = DatedPath(today, roll_size_ != 0);
  }
  return current_path_;
}

LogFileSink::Result LogFileSink::Write(const char* data, size_t length) {
  // Rolls only a dated file of the current day whose last recorded size exceeds roll_size_; a day
  // change is left to CurrentPath.
  if (fixed_path_.empty() && roll_size_ != 0 && current_day_ == TodayAsYmd() &&
      current_size_ > roll_size_) {
    current_size_ = 0;
    current_path_ = DatedPath(current_day_, true);
  }
  const std::string path = CurrentPath();
  const std::string opened = names_ == Names::kUtf8 ? Utf8ToAnsiString(path) : path;
  // A FIFO in the log file's place would hold every log line: only a
  // regular file is written.
  platform::UniqueFile file = platform::OpenRegularFile(opened, O_WRONLY | O_CREAT | O_APPEND, "a");
  if (file == nullptr) return Result::kCannotOpen;
  const bool written = std::fwrite(data, 1, length, file.get()) == length;
  // The stream's position after the append; a failed ftell (-1) keeps the previous size.
  const long size = std::ftell(file.get());
  if (size >= 0) current_size_ = size;
  // Closing is checked as well as the write, since buffered bytes reach the file at close; a
  // failure of either gives kFailed.
  return platform::CloseFile(file) && written ? Result::kWritten : Result::kFailed;
}

}  // namespace common
