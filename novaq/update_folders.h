// Where novaq keeps its update files and its database, as one rule for the
// library and for the updater, which removes the database after an update.
// Header only: the updater reaches it without linking novaq's inner code.
#pragma once

#include <string>

#include "platform/folders/folders.h"

namespace novaq {

inline constexpr char kUpdateFolderName[] = "update";
inline constexpr char kUpdateDatabaseName[] = "update.db";

// "<ZarvikFiles>/update", without a trailing separator; not created here.
inline std::string UpdateFolderPath() {
  return platform::DataFolder(platform::kZarvikFiles) + kUpdateFolderName;
}

// "<ZarvikFiles>/update/update.db".
inline std::string UpdateDatabasePath() { return UpdateFolderPath() + "/" + kUpdateDatabaseName; }

}  // namespace novaq
