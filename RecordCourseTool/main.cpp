// Entry point of the recorder Selvane.
#include <unistd.h>

#include <string>

#include "RecordCourseTool/startup.h"
#include "common/logging.h"
#include "common/path_utils.h"
#include "common/program_log.h"

int main(int argc, char** argv) {
  common::SetLogLevel(common::kLogTrace);

  const common::ProgramLog log("recordcourse_a");
  // Nothing to set up per thread for the device queries, and the review
  // window's player registers no renderers; the image bundle comes first.
  initRecorderResources();
  installCrashReport();

  char exeDir[1024];
  common::GetExeDir(exeDir, sizeof exeDir);
  if (::chdir(exeDir) != 0) ZLOG_ERRNO << "cannot change to " << exeDir;
  char currentPath[1000] = {};
  if (::getcwd(currentPath, sizeof currentPath) == nullptr) currentPath[0] = '\0';
  ZLOG_DEBUG << "current path=" << currentPath;

  return runApplication(argc, argv);
}
