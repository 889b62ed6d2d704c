// Finding and starting the desktop client.
#include "common/desktop_client.h"

#include <unistd.h>

#include <vector>

#include "platform/files/files.h"
#include "platform/text/text.h"

namespace common {

// Tries the exact name first, so the usual case costs one access call and no listing; only when it
// is missing is the folder (or "." for an empty folder) scanned.
std::optional<std::string> FindDesktopClient(const std::string& folder, std::string_view file_name) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const std::string exact = dir + std::string(file_name);
  if (::access(exact.c_str(), F_OK) == 0) return exact;
  std::optional<std::vector<platform::DirEntry>> entries = platform::ListDir(dir.empty() ? "." : dir);
  if (!entries) return std::nullopt;
  for (const platform::DirEntry& entry : *entries) {
    // Directories are skipped and the first case-blind match in listing order wins; the returned
    // path keeps that entry's own spelling.
    if (!entry.is_directory && platform::EqualsNoCase(entry.name, file_name)) return dir + entry.name;
  }
  return std::nullopt;
}

}  // namespace common
