// Starting the desktop client.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/desktop_client.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <string>

#include "common/logging.h"
#include "platform/process/process.h"
#include "zentor_app/app_config.h"

namespace zentor {

bool isXP() {
  struct utsname name {};
  if (uname(&name) == 0) {
    const char* cursor = name.release;
    char* end = nullptr;
    const long major = std::strtol(cursor, &end, 10);
    const long minor = *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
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
  const std::string path = GetProgramDir() + (isXP() ? "tovira_XP" : "tovira");
  ZLOG_NAMED(common::kLogDebug, "main") << "exedir=" << path;
  if (!platform::SpawnDetached(path)) {
    ZLOG_NAMED(common::kLogError, "main") << "cannot start " << path;
    return false;
  }
  return true;
}

}  // namespace zentor
