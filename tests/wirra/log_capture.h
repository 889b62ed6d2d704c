// Sends the library's log lines to a file of a private folder for the life
// of the object, every level included, so that tests can read them back.
#pragma once

#include <string>

#include "common/logging.h"
#include "temp_dir.h"

namespace wirra_test {

class LogCapture {
 public:
  LogCapture() : path_(dir_.File("capture.log")), file_(path_.c_str(), 0) {
    old_level_ = common::GetLogLevel();
    common::SetLogFile(&file_);
    common::SetLogLevel(common::kLogTrace);
  }
  ~LogCapture() {
    common::SetLogFile(nullptr);
    common::SetLogLevel(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return ReadFile(path_); }
  // What was logged since an earlier Text().size().
  std::string Since(size_t offset) const {
    const std::string text = Text();
    return offset < text.size() ? text.substr(offset) : std::string();
  }

 private:
  TempDir dir_;
  std::string path_;
  common::LogFile file_;
  int old_level_ = 0;
};

}  // namespace wirra_test
