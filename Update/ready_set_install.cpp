// The ready set and its version put in place as one install.
#include "Update/ready_set_install.h"

#include <cstddef>
#include <optional>
#include <string>

#include "common/data_folders.h"
#include "common/logging.h"
#include "platform/filecopy/filecopy.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/ini/ini.h"

namespace update_flow {
namespace {

// A version file longer than this is none of ours.
constexpr size_t kMaxVersionFileBytes = 1 << 20;

// ver.ini as it is to become, written in the data folder's "update" folder.
bool StageVersionFile(const std::string& current, std::string_view version, const std::string& staged) {
  // The current ver.ini is read with a size cap; a read error stops the install, while an empty
  // result stages a file that holds only the new version line.
  const platform::StatusOr<std::optional<std::string>> read = platform::ReadSettingsFile(current, kMaxVersionFileBytes);
  if (!read.ok()) return false;
  const std::string text = read->value_or(std::string());
  // The old text is copied first so other sections and keys survive, and only the staged copy gets
  // [version] version=; the live ver.ini changes only when CopyFilesInto moves it.
  return platform::WriteFileAtomic(staged, text, 0644) &&
         platform::WriteProfileString("version", "version", version, staged);
}

}  // namespace

platform::Status CopyReadySet(const std::string& root, const std::vector<std::string>& items,
                              std::string_view version) {
  const std::string folder = std::string(common::GetDataDir()) + "update";
  if (!platform::IsDirectory(folder)) platform::MakeDir(folder);
  const std::string staged = folder + "/ver.ini";
  // Joins with exactly one slash: "/opt/app" and "/opt/app/" both give "/opt/app/config/ver.ini".
  const std::string ver_ini = root + (!root.empty() && root.back() == '/' ? "" : "/") + "config/ver.ini";
  if (!StageVersionFile(ver_ini, version, staged)) {
    return platform::Status::Error("cannot prepare the version file " + staged);
  }
  std::vector<std::string> list = items;
  // Appended after every ready item, so the version lands last in the copy's list.
  list.push_back(staged + "*config/ver.ini*false");
  platform::Status result = platform::CopyFilesInto(root, list);
  // The staged file goes whether the copy worked or not; result still carries the copy's status.
  platform::RemoveFile(staged);
  return result;
}

bool CompleteInterruptedInstall() {
  const platform::StatusOr<std::string> done = platform::RecoverInterruptedCopy(platform::ProgramDir());
  if (!done.ok()) {
    ZLOG_ERROR << "install incomplete: " << done.status().message();
  } else if (!done->empty()) {
    ZLOG_TRACE << *done;
  }
  // False only when recovery reports an error; an empty text means nothing was pending, and
  // nothing is logged.
  return done.ok();
}

}  // namespace update_flow
