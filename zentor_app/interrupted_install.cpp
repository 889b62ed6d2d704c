// Completion of an interrupted install of the program folder.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/interrupted_install.h"

#include <string>

#include "common/logging.h"
#include "platform/filecopy/filecopy.h"
#include "zentor_app/app_config.h"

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

}  // namespace zentor
