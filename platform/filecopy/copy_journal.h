// The journal of one install of the file-copy layer, as it lies on disk in
// the installation folder: the folders that may hold the install's temporary
// files and, once every temporary file is written, each temporary file with
// the target it is renamed onto, in order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The journal's file name in the installation folder.
inline constexpr const char* kCopyJournalName = ".copy-journal";

struct CopyJournal {
  std::vector<std::string> folders;
  // Temporary file, target; empty while the temporary files are written.
  std::vector<std::pair<std::string, std::string>> renames;
  // Begun over an install that could not be completed: until the renames
  // are journalled, the folder may hold a mixed set.
  bool over_unfinished = false;
};

// Text form: a header line, then one record per folder, temporary file and
// target, each a tag, a blank, the byte length and a line break, followed by
// that many bytes and a line break; an "end" line closes it. Any byte may
// occur in a path. A journal begun over an unfinished install has the record
// "over" holding "unfinished" first.
std::string EncodeCopyJournal(const CopyJournal& journal);
// nullopt unless text is exactly one whole journal of that form.
std::optional<CopyJournal> DecodeCopyJournal(std::string_view text);

// ".<name>.copy-XXXXXX": the name of a temporary file the layer writes
// beside the target <name> (six letters or digits).
bool IsCopyTemporaryName(std::string_view name);

}  // namespace platform
