// A program's dated log files, read as one log: every file in a folder whose
// name begins with a base ("<base>YYYYMMDD.txt", and the rolled files of a
// day). A program moves on to the next day's file at midnight, so a case that
// runs across it finds its lines in two files; one that kept an offset into
// "today's" file would look at the wrong file.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "test_files.h"

namespace zv_test {

class DatedLogs {
 public:
  DatedLogs(std::string folder, std::string base) : folder_(std::move(folder)), base_(std::move(base)) {}

  // From now on: Since() holds only what is written after this call.
  void Mark() { marks_ = Sizes(); }

  // What the files gained since the last Mark() (everything before the
  // first), a file at a time in name order, so a day's lines come before
  // the next day's.
  std::string Since() const {
    std::string text;
    for (const auto& [path, size] : Sizes()) {
      const auto mark = marks_.find(path);
      const size_t from = mark == marks_.end() ? 0 : mark->second;
      if (size > from) text += ReadFile(path).substr(from);
    }
    return text;
  }

 private:
  std::map<std::string, size_t> Sizes() const {
    std::map<std::string, size_t> sizes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
      if (!entry.is_regular_file(ec) || !entry.path().filename().string().starts_with(base_)) continue;
      const auto size = entry.file_size(ec);
      if (!ec) sizes[entry.path().string()] = static_cast<size_t>(size);
    }
    return sizes;
  }

  std::string folder_;
  std::string base_;
  std::map<std::string, size_t> marks_;
};

}  // namespace zv_test
