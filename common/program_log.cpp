// A program's daily log file in the data folder.
#include "common/program_log.h"

#include "common/code_pages.h"
#include "common/data_folders.h"
#include "platform/folders/folders.h"

namespace common {

ProgramLog::ProgramLog(const char* base_name)
    : file_(AnsiToUtf8String(GetLogFileDir()).c_str(), base_name, 0) {
  SetLogFile(&file_);
  // The folders, this log's among them, were chosen without it.
  if (const std::string fault = platform::UserDirsFault(); !fault.empty()) {
    ZLOG_WARN << "user folders file not read, the default folders are used: " << fault;
  }
}

ProgramLog::~ProgramLog() {
  if (GetLogFile() == &file_) SetLogFile(nullptr);
}

}  // namespace common
