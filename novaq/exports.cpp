// The exported functions of novaq. No exception leaves them.
#include "novaq/novaq.h"

#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "novaq/installer_offer.h"
#include "novaq/local_database.h"
#include "novaq/novaq_log.h"
#include "novaq/setup_download.h"
#include "novaq/update_check_thread.h"

using namespace novaq;

namespace {

std::mutex g_check_lock;
CUpdateCheckThread* g_check_thread = nullptr;
// Never destroyed: the threads in it may run while the process ends.
std::vector<CUpdateCheckThread*>* g_retired = new std::vector<CUpdateCheckThread*>;

// The last offer returned by GetNewVersionAndDownloadUrl.
std::mutex g_offer_lock;
std::string* g_offer = nullptr;

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// The check thread object, taken from the library: it is stopped without
// the lock held, so a callback that stops the check meanwhile cannot block.
CUpdateCheckThread* TakeCheckThread() {
  std::lock_guard<std::mutex> guard(g_check_lock);
  CUpdateCheckThread* thread = g_check_thread;
  g_check_thread = nullptr;
  return thread;
}

// Stops and frees the check thread object. Asked from the check callback,
// on that thread, it is only told to stop: it ends after the callback
// returns, and the object, which it still uses, is left to it.
void EndCheckThread(CUpdateCheckThread* thread) {
  if (thread == nullptr) return;
  if (thread->IsOwnThread()) {
    thread->RequestStop();
    std::lock_guard<std::mutex> guard(g_check_lock);
    g_retired->push_back(thread);  // kept for the rest of the process
    return;
  }
  delete thread;
}

}  // namespace

NOVAQ_API void* UpdateStartChecking(const char* local_version, const char* update_check_url, const char* file_base_url,
                                    UpdateEventCallback callback, int32_t interval_second) {
  try {
    EnsureLibraryLog();
    LogMessage("UpdateStartChecking local_version=%s  update_check_url=%s  interval_second=%d", Text(local_version),
               Text(update_check_url), interval_second);
    EndCheckThread(TakeCheckThread());
    SetCheckCallback(callback);
    auto* thread =
        new CUpdateCheckThread(Text(update_check_url), Text(file_base_url), Text(local_version), interval_second);
    CUpdateCheckThread* raced = nullptr;
    {
      std::lock_guard<std::mutex> guard(g_check_lock);
      raced = g_check_thread;
      g_check_thread = thread;
    }
    EndCheckThread(raced);
    return thread;
  } catch (const std::exception& e) {
    LogMessage("UpdateStartChecking failed: %s", e.what());
    return nullptr;
  }
}

NOVAQ_API void UpdateStopChecking(void) {
  LogMessage("UpdateStopChecking");
  EndCheckThread(TakeCheckThread());
}

NOVAQ_API const char* UpdateGetNewReadyVersion(void) {
  try {
    EnsureLibraryLog();
    LogMessage("UpdateGetNewReadyVersion");
    const char* ver = GetLocalDatabase()->GetNewReadyVersion();
    LogMessage("UpdateGetNewReadyVersion  ret =%s", ver != nullptr ? ver : "null");
    return ver;
  } catch (const std::exception& e) {
    LogMessage("UpdateGetNewReadyVersion failed: %s", e.what());
    return nullptr;
  }
}

NOVAQ_API UpdateFileRecord* UpdateGetFileList(int32_t* count) {
  if (count != nullptr) *count = 0;
  try {
    LogMessage("UpdateGetFileList");
    int32_t n = 0;
    UpdateFileRecord* records = GetLocalDatabase()->GetFileList(&n);
    if (count != nullptr) *count = n;
    LogMessage("UpdateGetFileList  item_count =%d", n);
    return records;
  } catch (const std::exception& e) {
    LogMessage("UpdateGetFileList failed: %s", e.what());
    return nullptr;
  }
}

NOVAQ_API int32_t UpdateDownloadSetupFile(const char* src_url, const char* save_to, int64_t filesize,
                                          UpdateEventCallback callback) {
  try {
    return StartSetupDownload(src_url, save_to, filesize, callback);
  } catch (const std::exception& e) {
    LogMessage("UpdateDownloadSetupFile failed: %s", e.what());
    return 0;
  }
}

NOVAQ_API bool UpdateStopDownload(int32_t taskid) {
  try {
    return StopSetupDownload(taskid);
  } catch (const std::exception& e) {
    LogMessage("UpdateStopDownload failed: %s", e.what());
    return false;
  }
}

NOVAQ_API const char* GetNewVersionAndDownloadUrl(const char* update_url) {
  try {
    EnsureLibraryLog();
    LogMessage("GetNewVersionAndDownloadUrl  url=%s", Text(update_url));
    if (update_url == nullptr || *update_url == '\0') return nullptr;
    std::string line;
    if (!FetchInstallerOffer(update_url, line)) return nullptr;
    std::lock_guard<std::mutex> guard(g_offer_lock);
    if (g_offer == nullptr) g_offer = new std::string;
    *g_offer = line;
    LogMessage("GetNewVersionAndDownloadUrl  ret=%s", g_offer->c_str());
    return g_offer->c_str();
  } catch (const std::exception& e) {
    LogMessage("GetNewVersionAndDownloadUrl failed: %s", e.what());
    return nullptr;
  }
}
