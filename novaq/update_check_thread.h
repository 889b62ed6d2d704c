// CUpdateCheckThread: pass after pass, fetches the version document, collects
// the files of every newer version, downloads and verifies the missing ones
// into a folder per version and stores the complete set as the ready version.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/scoped_hooks.h"
#include "novaq/novaq.h"
#include "novaq/version_document.h"
#include "platform/thread/owned_thread.h"

namespace novaq {

// The check callback: set by every UpdateStartChecking, never cleared.
void SetCheckCallback(UpdateEventCallback callback);
// True while the check callback runs on the calling thread (the check thread
// or the thread of its running file download).
bool InCheckCallback();

// Progress of one update file: event 4 (expected size, bytes so far, URL).
void OnVersionFileProgress(int32_t total, int32_t done, const char* url);
// True when every pending file's verified copy is in place; stops at the
// first that is not.
bool CheckAllFilesMd5(const UpdatePendingVersion& pending);

// What the check thread works on; the thread holds it while it runs.
class UpdateCheck;

// The clock of the check loop: a pass runs when more than the wait has
// passed since the last one, whose tick is 0 before the first pass.
struct CheckHooks {
  // The millisecond tick count (the system's, wrapping at 2^32, when empty).
  std::function<uint32_t()> tick;
};
// Tests: while one lives, checks read its clock; the checks it served must
// have ended before it does.
class CheckHooksForTesting : public common::ScopedHooks<CheckHooks> {
 public:
  CheckHooksForTesting();
};

class CUpdateCheckThread {
 public:
  // The thread starts at once.
  CUpdateCheckThread(std::string check_url, std::string file_base_url, std::string local_version,
                     int32_t interval_second);
  // Stops the thread (a running transfer is aborted) and waits until it has
  // ended; about a second at most. Inside a check callback (on the thread
  // itself, or on the thread of its file download, which it waits for) it
  // cannot wait: the thread goes to the library's reaper and ends after the
  // callback.
  ~CUpdateCheckThread();
  CUpdateCheckThread(const CUpdateCheckThread&) = delete;
  CUpdateCheckThread& operator=(const CUpdateCheckThread&) = delete;

 private:
  std::shared_ptr<UpdateCheck> check_;
  platform::OwnedThread thread_;  // last: it goes first
};

}  // namespace novaq
