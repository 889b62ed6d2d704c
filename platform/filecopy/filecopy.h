// File-copy layer: copies a list of files into place inside one installation
// folder. Every target is first written to a temporary file beside it
// (".<name>.copy-XXXXXX"); only when every item has been written are the
// temporary files renamed over their targets, so a list that fails early
// changes no target at all.
//
// A kill cannot leave a mixed set behind for long: before the first
// temporary file the journal ".copy-journal" in the installation folder names
// the folders they go to, and before the first rename every temporary file
// with its target. RecoverInterruptedCopy, which every copy runs first and
// which the updater and the launcher run before anything else, completes the
// renames of such a journal, removes the temporary files it leaves and then
// the journal. Every path of a journal lies in the installation folder: named
// below it without "..", reached without following a link; a journal that
// names anything else is refused whole and nothing of it is done. A journal
// that cannot be completed (unreadable, refused, or a rename that fails) is
// replaced by the next copy that has files to write. Until that copy has
// journalled its renames, its own journal keeps the folder marked: a copy
// that fails or is killed before them leaves it, and its recovery removes
// the temporary files and fails. One copy or recovery at a time: each locks
// the folder (flock).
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
#include <functional>
#include <string>
#include <vector>

#include "platform/status/status.h"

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

// The same below an explicit installation folder (an existing folder), with
// the reason of a failure.
Status CopyFilesInto(const std::string& root, const std::vector<std::string>& items);

// Completes an install that a kill interrupted in the installation folder
// root: what was done (empty when there was nothing to do). A failure when a
// journal is left that cannot be completed (the set may be mixed).
StatusOr<std::string> RecoverInterruptedCopy(const std::string& root);

// For tests: while the object lives, hook runs after each step of a copy that
// changes the disk, numbered from 0: the journal of folders, each temporary
// file, the journal of renames, each rename, the journal's removal; and
// before_journal (when set) right before each journal takes its name.
class CopyStepHookForTesting {
 public:
  explicit CopyStepHookForTesting(std::function<void(int step)> hook,
                                  std::function<void()> before_journal = nullptr);
  ~CopyStepHookForTesting();
  CopyStepHookForTesting(const CopyStepHookForTesting&) = delete;
  CopyStepHookForTesting& operator=(const CopyStepHookForTesting&) = delete;
};

}  // namespace platform
