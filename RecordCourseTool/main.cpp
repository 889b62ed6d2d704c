// Entry point of the recorder Selvane.
#include <unistd.h>

#include <string>

#include "RecordCourseTool/startup.h"
#include "common/logging.h"
#include "common/path_utils.h"
#include "common/text_utils.h"

int main(int argc, char** argv) {
  common::SetLogLevel(common::kLogTrace);

  std::string logFolder = std::string(getDataFolderPath()) + "logfile";
  if (!common::IsExistingDirectory(logFolder.c_str())) common::MakeDirIfMissing(logFolder.c_str());
  const std::string logFolderUtf8 = common::AnsiToUtf8String(logFolder);
  auto* logFile = new common::LogFile(logFolderUtf8.c_str(), "recordcourse_a", 0);
  common::SetLogFile(logFile);
  // The device queries need no per-thread set-up here (COM on Windows).
  ZLOG_DEBUG << "COM: nothing to initialise";

  // The review window's player needs no renderer registration with Qt
  // Multimedia.
  ZLOG_DEBUG << "video renderers: nothing to register";
  initRecorderResources();
  installCrashReport();

  char exeDir[1024];
  common::GetExeDir(exeDir, sizeof exeDir);
  if (::chdir(exeDir) != 0) ZLOG_ERRNO << "cannot change to " << exeDir;
  char currentPath[1000] = {};
  if (::getcwd(currentPath, sizeof currentPath) == nullptr) currentPath[0] = '\0';
  ZLOG_DEBUG << "current path=" << currentPath;

  const int result = runApplication(argc, argv);

  common::SetLogFile(nullptr);
  delete logFile;
  return result;
}
