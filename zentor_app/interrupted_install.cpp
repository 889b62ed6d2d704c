// Completion of an interrupted install of the program folder.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/interrupted_install.h"

#include <string>

#include "common/logging.h"
#include "common/update_texts.h"
#include "platform/filecopy/filecopy.h"
#include "zentor_app/app_config.h"
#include "zentor_app/update_checks.h"

namespace zentor {

bool CompleteInterruptedInstall() {
  const platform::StatusOr<std::string> done = platform::RecoverInterruptedCopy(GetProgramDir());
  if (!done.ok()) {
    ZLOG_ERROR << "install incomplete: " << done.status().message();
  } else if (!done->empty()) {
    ZLOG_DEBUG << *done;
  }
  return done.ok();
}

bool RepairInterruptedInstall() {
  const std::string installed = get_local_version();
  // The updater takes a dotted version only; a missing one reads 0.
  return start_update_process({"update_little_version", common::IsDottedVersion(installed) ? installed : "0"});
}

}  // namespace zentor
