// The exported functions of novaq. No exception leaves them.
#include "novaq/novaq.h"

#include <memory>
#include <string>
#include <utility>

#include "novaq/installer_offer.h"
#include "novaq/local_database.h"
#include "novaq/novaq_log.h"
#include "novaq/setup_download.h"
#include "novaq/update_check_thread.h"
#include "novaq/update_util.h"
#include "platform/status/export_guard.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

using namespace novaq;
using platform::GuardExport;

namespace {

// The export guard's log: the library log.
void LogLine(const std::string& line) { LogMessage("%s", line.c_str()); }

// What the exports keep. Never destroyed: a check thread may still run while
// the process ends.
struct ExportState {
  platform::Mutex check_lock;
  std::unique_ptr<CUpdateCheckThread> check GUARDED_BY(check_lock);
  // The last offer returned by GetNewVersionAndDownloadUrl: one fixed buffer,
  // so a pointer handed out stays valid for the rest of the process.
  platform::Mutex offer_lock;
  char offer[kInstallerOfferSize] GUARDED_BY(offer_lock) = {};
};

ExportState& State() {
  static ExportState* state = new ExportState;
  return *state;
}

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// The check thread object, taken from the library: it is stopped without
// the lock held, so a callback that stops the check meanwhile cannot block.
std::unique_ptr<CUpdateCheckThread> TakeCheckThread() {
  ExportState& state = State();
  platform::MutexLock hold(state.check_lock);
  return std::move(state.check);
}

// Stops and frees the check thread object. Asked from a check callback (on
// the check thread or on the thread of its file download), the thread is not
// waited for there: the library's reaper takes it.
void EndCheckThread(std::unique_ptr<CUpdateCheckThread> thread) { thread.reset(); }

}  // namespace

NOVAQ_API void* UpdateStartChecking(const char* local_version, const char* update_check_url, const char* file_base_url,
                                    UpdateEventCallback callback, int32_t interval_second) {
  return GuardExport(&LogLine, "UpdateStartChecking", static_cast<void*>(nullptr), [&]() -> void* {
    EnsureLibraryLog();
    LogMessage("UpdateStartChecking local_version=%s  update_check_url=%s  interval_second=%d", Text(local_version),
               Text(update_check_url), interval_second);
    EndCheckThread(TakeCheckThread());
    SetCheckCallback(callback);
    auto thread = std::make_unique<CUpdateCheckThread>(Text(update_check_url), Text(file_base_url),
                                                       Text(local_version), interval_second);
    CUpdateCheckThread* handle = thread.get();
    std::unique_ptr<CUpdateCheckThread> raced;
    {
      ExportState& state = State();
      platform::MutexLock hold(state.check_lock);
      raced = std::move(state.check);
      state.check = std::move(thread);
    }
    EndCheckThread(std::move(raced));
    return handle;
  });
}

NOVAQ_API void UpdateStopChecking(void) {
  GuardExport(&LogLine, "UpdateStopChecking", [] {
    LogMessage("UpdateStopChecking");
    EndCheckThread(TakeCheckThread());
  });
}

NOVAQ_API const char* UpdateGetNewReadyVersion(void) {
  return GuardExport(&LogLine, "UpdateGetNewReadyVersion", static_cast<const char*>(nullptr), [] {
    EnsureLibraryLog();
    LogMessage("UpdateGetNewReadyVersion");
    const char* ver = GetLocalDatabase()->GetNewReadyVersion();
    LogMessage("UpdateGetNewReadyVersion  ret =%s", ver != nullptr ? ver : "null");
    return ver;
  });
}

NOVAQ_API UpdateFileRecord* UpdateGetFileList(int32_t* count) {
  if (count != nullptr) *count = 0;
  return GuardExport(&LogLine, "UpdateGetFileList", static_cast<UpdateFileRecord*>(nullptr), [&] {
    LogMessage("UpdateGetFileList");
    int32_t n = 0;
    UpdateFileRecord* records = GetLocalDatabase()->GetFileList(&n);
    if (count != nullptr) *count = n;
    LogMessage("UpdateGetFileList  item_count =%d", n);
    return records;
  });
}

NOVAQ_API int32_t UpdateDownloadSetupFile(const char* src_url, const char* save_to, int64_t filesize,
                                          UpdateEventCallback callback) {
  return GuardExport(&LogLine, "UpdateDownloadSetupFile", int32_t{0},
                     [&] { return StartSetupDownload(src_url, save_to, filesize, callback); });
}

NOVAQ_API bool UpdateStopDownload(int32_t taskid) {
  return GuardExport(&LogLine, "UpdateStopDownload", false, [&] { return StopSetupDownload(taskid); });
}

NOVAQ_API const char* GetNewVersionAndDownloadUrl(const char* update_url) {
  return GuardExport(&LogLine, "GetNewVersionAndDownloadUrl", static_cast<const char*>(nullptr),
                     [&]() -> const char* {
                       EnsureLibraryLog();
                       LogMessage("GetNewVersionAndDownloadUrl  url=%s", Text(update_url));
                       if (update_url == nullptr || *update_url == '\0') return nullptr;
                       std::string line;
                       if (!FetchInstallerOffer(update_url, line)) return nullptr;
                       ExportState& state = State();
                       platform::MutexLock hold(state.offer_lock);
                       platform::CopyBounded(state.offer, sizeof state.offer, line);
                       LogMessage("GetNewVersionAndDownloadUrl  ret=%s", state.offer);
                       return state.offer;
                     });
}
