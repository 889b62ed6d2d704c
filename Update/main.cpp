// Entry point of the updater.
#include "Update/runupdater.h"
#include "common/logging.h"

int main(int argc, char** argv) {
  common::SetLogLevel(common::kLogTrace);
  InstallUpdateLog();
  const int result = RunUpdater(argc, argv);
  common::SetLogFile(nullptr);
  return result;
}
