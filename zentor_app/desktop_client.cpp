// Starting the desktop client.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/desktop_client.h"

#include <sys/utsname.h>

#include <optional>
#include <string>

#include "common/desktop_client.h"
#include "common/logging.h"
#include "common/update_texts.h"
#include "platform/process/process.h"
#include "zentor_app/app_config.h"

namespace zentor {

// Parses the first two numeric fields of the kernel release and logs them with the version text.
// It returns false whether or not uname succeeds.
bool isXP() {
  struct utsname name {};
  if (uname(&name) == 0) {
    const int major = common::VersionField(name.release, 0);
    const int minor = common::VersionField(name.release, 1);
    ZLOG_DEBUG << "osversion.dwMajorVersion=" << major;
    ZLOG_DEBUG << "osversion.dwMinorVersion=" << minor;
    ZLOG_DEBUG << "osversion.szCSDVersion=" << name.version;
  }
  return false;
}

bool StartDesktopClient() {
  if (GetProgramDir().empty()) {
    ZLOG_NAMED(common::kLogError, "main") << "no program folder";
    return false;
  }
  // Since isXP always returns false, this is always common::kDesktopClientFile.
  const char* name = isXP() ? common::kDesktopClientXpFile : common::kDesktopClientFile;
  const std::optional<std::string> path = common::FindDesktopClient(GetProgramDir(), name);
  // When the client is not found, the log shows the path that was expected in the program folder.
  ZLOG_NAMED(common::kLogDebug, "main") << "exedir=" << path.value_or(GetProgramDir() + name);
  // Short-circuiting means nothing is spawned when the search found no path.
  if (!path || !platform::SpawnDetached(*path)) {
    ZLOG_NAMED(common::kLogError, "main") << "cannot start " << path.value_or(GetProgramDir() + name);
    return false;
  }
  return true;
}

}  // namespace zentor
