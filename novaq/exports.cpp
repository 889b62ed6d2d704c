// The exported functions of novaq. No exception leaves them.
#include "novaq/novaq.h"

#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "novaq/installer_offer.h"
#include "novaq/local_database.h"
#include "novaq/novaq_log.h"
#include "novaq/setup_download.h"
#include "novaq/update_check_thread.h"
#include "novaq/update_util.h"
#include "platform/text/text.h"

using namespace novaq;

namespace {

std::mutex g_check_lock;
CUpdateCheckThread* g_check_thread = nullptr;
// Check threads told to stop from inside their own callbacks: they end once
// the callback returns and are joined and freed by the next start or stop
// called from outside any check callback. Never destroyed: threads in it may
// still run while the process ends.
std::vector<CUpdateCheckThread*>* g_retired = new std::vector<CUpdateCheckThread*>;

// The last offer returned by GetNewVersionAndDownloadUrl: one fixed buffer,
// so a pointer handed out stays valid for the rest of the process.
std::mutex g_offer_lock;
char g_offer[kInstallerOfferSize];

const char* Text(const char* s) { return s != nullptr ? s : ""; }

// The check thread object, taken from the library: it is stopped without
// the lock held, so a callback that stops the check meanwhile cannot block.
CUpdateCheckThread* TakeCheckThread() {
  std::lock_guard<std::mutex> guard(g_check_lock);
  CUpdateCheckThread* thread = g_check_thread;
  g_check_thread = nullptr;
  return thread;
}

// Stops and frees the check thread object. Asked from a check callback (on
// the check thread or on the thread of its file download), the thread cannot
// be waited for there: it is only told to stop and retired.
void EndCheckThread(CUpdateCheckThread* thread) {
  if (InCheckCallback() || (thread != nullptr && thread->IsOwnThread())) {
    if (thread == nullptr) return;
    thread->RequestStop();
    std::lock_guard<std::mutex> guard(g_check_lock);
    g_retired->push_back(thread);
    return;
  }
  delete thread;
  std::vector<CUpdateCheckThread*> retired;
  {
    std::lock_guard<std::mutex> guard(g_check_lock);
    retired.swap(*g_retired);
  }
  for (CUpdateCheckThread* old : retired) delete old;  // already told to stop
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
  try {
    LogMessage("UpdateStopChecking");
    EndCheckThread(TakeCheckThread());
  } catch (const std::exception& e) {
    LogMessage("UpdateStopChecking failed: %s", e.what());
  }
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
    platform::CopyBounded(g_offer, sizeof g_offer, line);
    LogMessage("GetNewVersionAndDownloadUrl  ret=%s", g_offer);
    return g_offer;
  } catch (const std::exception& e) {
    LogMessage("GetNewVersionAndDownloadUrl failed: %s", e.what());
    return nullptr;
  }
}
