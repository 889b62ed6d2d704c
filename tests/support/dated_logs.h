// A program's dated log files, read as one log: every file in a folder whose
// name begins with a base ("<base>YYYYMMDD.txt", and the rolled files of a
// day). A program moves on to the next day's file at midnight, so a case that
// runs across it finds its lines in two files; one that kept an offset into
// "today's" file would look at the wrong file.
#pragma once

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <vector>

#include "test_files.h"

namespace zv_test {

class DatedLogs {
 public:
  DatedLogs(std::string folder, std::string base) : folder_(std::move(folder)), base_(std::move(base)) {}

  // From now on: Since() holds only what is written after this call.
  void Mark() {
    marks_.clear();
    for (const LogFile& file : Files()) marks_[file.path] = file.size;
  }

  // What the files gained since the last Mark() (everything before the
  // first), a file at a time in the order they were written, so a day's
  // lines come before the next day's and a roll's before the next roll's.
  std::string Since() const {
    std::string text;
    for (const LogFile& file : Files()) {
      const auto mark = marks_.find(file.path);
      const size_t from = mark == marks_.end() ? 0 : mark->second;
      if (file.size > from) text += ReadFile(file.path).substr(from);
    }
    return text;
  }

 private:
  struct LogFile {
    std::string path;
    size_t size;
    // When it was begun, from its name: "<day>.txt", or "<day>.<time>.txt"
    // for a rolled file, the day as yyyymmdd and the time of day as hhmmss,
    // neither padded (a roll at 9:30 is "93000"). A name of another form
    // comes after them.
    std::tuple<bool, long, long> begun;
  };

  static std::tuple<bool, long, long> Begun(std::string_view rest) {
    long day = 0, time = -1;
    auto number = [&rest](long* value) {
      if (rest.empty() || rest.front() < '0' || rest.front() > '9') return false;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), *value);
      if (ec != std::errc()) return false;
      rest.remove_prefix(static_cast<size_t>(end - rest.data()));
      return true;
    };
    bool dated = number(&day);
    if (dated && rest.starts_with('.') && !rest.starts_with(".txt")) {
      rest.remove_prefix(1);
      dated = number(&time);
    }
    dated = dated && rest == ".txt";
    return dated ? std::tuple(false, day, time) : std::tuple(true, 0L, 0L);
  }

  std::vector<LogFile> Files() const {
    std::vector<LogFile> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file(ec) || !name.starts_with(base_)) continue;
      const auto size = entry.file_size(ec);
      if (!ec)
        files.push_back({entry.path().string(), static_cast<size_t>(size),
                         Begun(std::string_view(name).substr(base_.size()))});
    }
    std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
      return std::tie(a.begun, a.path) < std::tie(b.begun, b.path);
    });
    return files;
  }

  std::string folder_;
  std::string base_;
  std::map<std::string, size_t> marks_;
};

}  // namespace zv_test
