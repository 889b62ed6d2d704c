// File-copy layer: copies a list of files into place inside one installation
// folder. Every target is first written to a temporary file beside it; only
// when every item has been written are the temporary files renamed over their
// targets, so a list that fails early changes no target at all.
//
// Item: source path, "*", target path, "*", then "true" or "false". A relative
// target is taken below the installation folder; an absolute one must lie
// inside it. "\" counts as a path separator in targets. A target that would
// end up outside the folder, through "..", an absolute path or a symbolic
// link, fails the whole list. "true" asks for the file to be registered,
// which has no meaning for the shared libraries here: it is accepted and
// nothing more is done.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Results of StartCopy. Callers count every value but kStartCopyFailed as
// success.
inline constexpr int kStartCopyDone = 0;
inline constexpr int kStartCopyFailed = 3;
// Size of the text buffer StartCopy writes its outcome into.
inline constexpr size_t kStartCopyOutSize = 1024;

// Copies the items of *list into the folder of the running program.
// out (when not null) holds at least kStartCopyOutSize bytes and receives
// the empty text on success, else a short reason. A null list fails.
int StartCopy(std::vector<std::string>* list, char* out);

// The same below an explicit installation folder (an existing folder).
// *reason (when not null) gets the reason of a failure.
int CopyFilesInto(const std::string& root, const std::vector<std::string>& items,
                  std::string* reason = nullptr);

}  // namespace platform
