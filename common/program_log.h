// The daily log of a program: "<base name>yyyymmdd.txt" in the "logfile"
// folder of the data folder "ToviraFiles" (created with mode 0700), installed
// as the process's log file for as long as the holder lives. The recorder,
// the updater and the launcher each hold one in main. A user folders file
// that was refused is logged first.
#pragma once

#include "common/logging.h"

namespace common {

class ProgramLog {
 public:
  explicit ProgramLog(const char* base_name);
  // Uninstalls the log, then closes it.
  ~ProgramLog();
  ProgramLog(const ProgramLog&) = delete;
  ProgramLog& operator=(const ProgramLog&) = delete;

  const LogFile& file() const { return file_; }

 private:
  LogFile file_;
};

}  // namespace common
