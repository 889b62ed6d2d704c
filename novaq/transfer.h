// novaq's HTTP transfers: the file-task manager of the installer downloads,
// and a download and a text request that wait on the calling thread but can
// be stopped, bounded in time and bounded in size. Both managers make one
// attempt per task.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace talvo {
class CFileTaskManager;
}

namespace novaq {

// The manager of the installer downloads, made on first use and kept until
// the process ends. Its tasks are the ones UpdateStopDownload can reach; a
// size given to them is the file's length the update server stated.
talvo::CFileTaskManager* GetUpdateTaskManager();

struct FetchLimits {
  // Stop when this becomes true (checked every 100 ms; the transfer then ends
  // within about a second, also while no data arrive).
  const std::atomic<bool>* stop = nullptr;
  // Stop when this much time has passed.
  std::optional<std::chrono::milliseconds> time_limit;
  // Stop when more bytes than this arrive (0: no bound).
  uint64_t max_bytes = 0;
};

enum class FetchOutcome { kOk, kFailed, kStopped, kTimedOut, kTooLarge };

// (expected size, bytes so far); called on the task's thread, without any
// lock of ours held, after each written chunk while the expected size is
// known. It is kept by copy and must not refer to the caller's frame.
using FetchProgress = std::function<void(uint32_t total, uint32_t done)>;

// These transfers run as tasks of a manager of their own, so that stopping
// installer downloads never touches them.
//
// Downloads url into save_path, through "<save_path>.downloading" (removed
// first, so the transfer starts from the beginning) and a rename. A reply
// other than 2xx fails. expected_size 0 asks the server first; a body longer
// than the expected size ends as kTooLarge. On any outcome but kOk nothing is
// left at save_path or its working name.
FetchOutcome FetchFile(const std::string& url, const std::string& save_path, uint32_t expected_size,
                       const FetchLimits& limits, const FetchProgress& progress = {});

// A short text into out, by a text task: the body of any reply the transfer
// completes, whatever its status (an empty one too); one that ended where
// the connection closed only when it is as long as a HEAD then tells. A text
// longer than max_bytes ends as kTooLarge (the task itself holds at most
// talvo::kMaxTextReplyBytes).
FetchOutcome FetchText(const std::string& url, const FetchLimits& limits, std::string& out);

}  // namespace novaq
