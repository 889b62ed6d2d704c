// A program's daily log file in the data folder.
#include "common/program_log.h"

#include "common/code_pages.h"
#include "common/data_folders.h"

namespace common {

ProgramLog::ProgramLog(const char* base_name)
    : file_(AnsiToUtf8String(GetLogFileDir()).c_str(), base_name, 0) {
  SetLogFile(&file_);
}

ProgramLog::~ProgramLog() {
  if (GetLogFile() == &file_) SetLogFile(nullptr);
}

}  // namespace common
