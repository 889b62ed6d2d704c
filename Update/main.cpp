// Entry point of the updater.
#include "Update/runupdater.h"
#include "common/logging.h"
#include "common/program_log.h"

int main(int argc, char** argv) {
  common::SetLogLevel(common::kLogTrace);
  // novaq's download threads may log until RunUpdater has stopped them.
  const common::ProgramLog log("update");
  return RunUpdater(argc, argv);
}
