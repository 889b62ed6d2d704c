// Completion of an interrupted install of the program folder.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/interrupted_install.h"

#include <string>

#include "common/logging.h"
#include "platform/filecopy/filecopy.h"
#include "zentor_app/app_config.h"

namespace zentor {

bool CompleteInterruptedInstall() {
  std::string note;
  const bool whole = platform::RecoverInterruptedCopy(GetProgramDir(), &note);
  if (!whole) {
    ZLOG_ERROR << "install incomplete: " << note;
  } else if (!note.empty()) {
    ZLOG_DEBUG << note;
  }
  return whole;
}

}  // namespace zentor
