// The version document: sections named by a dotted version in brackets,
// each listing update files with the keys src, dest, action, size and md5;
// "--" starts a comment. Also the pending list the check builds from it.
//
// The document comes from the network. A section whose name is not a dotted
// version, or whose version is not newer than the installed one, is skipped
// unread. A document is refused whole when a file of a section it uses has an
// md5 that is not 32 hexadecimal digits, a size outside 0..2^31-1, a src that
// is not http or https, or a dest that is not a relative path staying inside
// the installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "novaq/novaq.h"
#include "platform/status/status.h"

namespace novaq {

inline constexpr size_t kMaxDocLine = 2047;
inline constexpr size_t kMaxDocValue = 1023;
// Larger documents are refused; real ones are a few kilobytes.
inline constexpr size_t kMaxVersionDocument = 1024 * 1024;

struct UpdatePendingVersion {
  std::string version;
  std::vector<UpdateFileRecord> files;

  void Clear();
  // Adds a copy unless a listed record with the same dest is newer; removes
  // listed records of that dest that are not newer. True when added.
  bool Merge(const UpdateFileRecord& record);
  // Sum of the sizes, saturated to the int32 range of the events.
  int32_t TotalSize() const;
};

// Next line of text (CR and LF runs end a line, at most kMaxDocLine
// characters, the rest is the next line); false at the end of the text.
bool ReadDocLine(std::string_view& text, std::string& line);

// Reads one section from text into list. True when a section was read; rest
// then holds the text from the next section line on (empty at the end).
// False when no section is left; the refusal when the section breaks the
// rules. A section not newer than local_version is read without its files.
platform::StatusOr<bool> ParseVersionSection(UpdatePendingVersion& list, std::string_view text,
                                             std::string_view& rest, const std::string& file_base_url,
                                             const std::string& local_version);

// Reads the whole document and merges every section newer than
// local_version into pending (cleared first). The refusal, with pending
// empty, when the document breaks the rules.
platform::Status ParseVersionDocument(std::string_view text, const std::string& local_version,
                                      const std::string& file_base_url, UpdatePendingVersion& pending);

// A dest that stays inside the installation (versions, URLs and digests are
// checked by the rules of common/update_texts.h).
bool IsSafeRelativePath(std::string_view s);

}  // namespace novaq
