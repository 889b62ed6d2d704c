// File transfers by URL or resource id that need no resource server: a web
// file downloaded into the host's path, a resource downloaded on the
// caller's thread, a cancel, and a course's video resource id.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/requests/speak_content.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

namespace talvo {
namespace {

// Per-download state handed to the file task as user data. context and userid address the events,
// and record is the payload of the finished event; the task owns it from the release in
// NDownloadWebFile until OnWebFileFinish.
struct WebFileDownload {
  int32_t context = 0;
  int64_t userid = 0;
  NConnWebFileInfo record{};
};

void OnWebFileProgress(int32_t, int64_t, int32_t task_id, uint32_t total, uint32_t done,
                       const char* url, void* user, const char* name) {
  // Only borrows the download; it is freed in OnWebFileFinish.
  auto* download = static_cast<WebFileDownload*>(user);
  NConnTransferProgress progress{};
  progress.taskid = task_id;
  progress.total = total;
  progress.done = done;
  // A web file is a single file, so the overall counters and the file counters carry the same
  // total and done values.
  progress.file_size = total;
  progress.file_done = done;
  SafeStrCopy(progress.resid_or_url, NullToEmpty(url), sizeof progress.resid_or_url);
  SafeStrCopy(progress.name, NullToEmpty(name), sizeof progress.name);
  ConnPostEvent(download->context, download->userid, NConnEvent_OnTransferProgress, 1, task_id,
                nullptr, &progress, 1, sizeof progress);
}

void OnWebFileFinish(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*, const char*,
                     void* user, const char*) {
  // Takes back ownership and frees the download on both paths, so no callback for the task may use
  // it afterwards.
  std::unique_ptr<WebFileDownload> download(static_cast<WebFileDownload*>(user));
  if (!ok) {
    ConnPostEvent(download->context, download->userid, NConnEvent_OnWebFileDownloaded, 2, task_id,
                  nullptr, nullptr, 0, 0);
    return;
  }
  // Success carries one NConnWebFileInfo with the URL as the host passed it, the save path, and
  // userdata as file_type.
  ConnPostEvent(download->context, download->userid, NConnEvent_OnWebFileDownloaded, 1, task_id,
                nullptr, &download->record, 1, sizeof download->record);
}

// "<user-data folder>temp/<GUID>.downloadfile"; "" when the folder cannot be made.
std::string TempDownloadPath() {
  const char* base = GetUserDataFolder();
  // Without a user-data folder the result is "", and NDownloadWebFile then returns 0.
  if (base == nullptr || *base == '\0') return {};
  std::string folder = base;
  // Adds a separator when one is missing, so "/data/app" and "/data/app/" both lead to
  // "/data/app/temp".
  if (folder.back() != '/') folder += '/';
  folder += "temp";
  // The temp folder is created on first use; if it cannot be made there is no path.
  if (!IsDirectory(folder.c_str()) && !MakeDir(folder.c_str())) return {};
  char guid[40];
  // A new GUID on each call keeps separate downloads from sharing a file.
  common::MakeGuidString(guid, sizeof guid - 1);
  return folder + "/" + guid + ".downloadfile";
}

void OnCurrentThreadProgress(int32_t total, int32_t done, const char* url, const char*) {
  // The progress of a blocking download is only logged, as done/total.
  LogMessage("OnCurrentFileDownLoadWorkEvent url=%s  msg=%d/%d", NullToEmpty(url),
             done, total);
}

// A resource download of a session: the id reaches the URL percent-encoded,
// so an id from a server cannot change the request.
int32_t DownloadResource(NConnHandle handle, const char* resid, const char* saveto,
                         int64_t target, const char* userdata, const char* caller) {
  // Returns 0, meaning no task, when resid or saveto is null or empty, when there is no manager or
  // no session for handle, or when the URL is empty or over 1023 characters.
  if (resid == nullptr || *resid == '\0' || saveto == nullptr || *saveto == '\0') return 0;
  std::string url;
  int32_t context = 0;
  {
    ManagerRef manager = AcquireManager();
    if (!manager) return 0;
    std::shared_ptr<CUdpSvrConn> conn = manager->FindUdpConn(handle);
    if (!conn) return 0;
    // The host context and the URL are taken while the manager is held; the download starts after
    // it is released.
    context = conn->GetHostContext();
    url = MakeResourceUrl(*manager.get(), resid);
  }
  if (url.empty() || url.size() > 1023) return 0;
  // target is passed through unchanged: the user id for faces, the channel id for channel images
  // and 0 for plain resources.
  return StartDownLoadResourceFrom(context, url.c_str(), resid, saveto, target, userdata, caller);
}

// Command row queued by NConnSetCourseVideoResourceId, whose answer is posted as
// NConnEvent_OnCourseVideoResourceId.
const CommandRow kSetCourseVideoResourceId = {"NConnSetCourseVideoResourceId", 1, 57,
                                              NConnEvent_OnCourseVideoResourceId};

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API int32_t NDownloadWebFile(NConnHandle handle, const char* url, const char* saveto,
                                   const char* userdata, int32_t file_size) {
  return platform::GuardExport(&LogText, "NDownloadWebFile", int32_t(0), [&]() -> int32_t {
    if (url == nullptr || *url == '\0') return 0;
    auto download = std::make_unique<WebFileDownload>();
    download->context = HostContext();
    // The request URL is cut to 1023 characters, while record.url below keeps the URL as the host
    // passed it, within that field's size.
    std::string final_url = std::string(url).substr(0, 1023);
    {
      ManagerRef manager = AcquireManager();
      std::shared_ptr<CUdpSvrConn> conn = manager ? manager->FindUdpConn(handle) : nullptr;
      // Without a session the user id stays 0.
      if (conn) download->userid = conn->GetUserId();
      std::string upper = final_url;
      // An upper-case copy makes the ".php" test ignore case, so "page.PhP" matches too.
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) {
        return char(std::toupper(c));
      });
      // Only the system's own hosts are handed the session's key; any other
      // page is fetched as it stands.
      if (upper.find(".PHP") != std::string::npos && manager && manager->IsOwnHost(final_url)) {
        // With no session this adds user id 0 and an empty key.
        final_url = WebUrl(final_url)
                        .AddUser(download->userid, conn ? conn->GetSessionKey() : std::string())
                        .str();
      }
    }
    std::string save = NullToEmpty(saveto);
    // An empty saveto downloads into a fresh temp path, which the finished event reports as
    // save_path.
    if (save.empty()) save = TempDownloadPath();
    if (save.empty()) return 0;
    SafeStrCopy(download->record.url, url, sizeof download->record.url);
    SafeStrCopy(download->record.save_path, save.c_str(), sizeof download->record.save_path);
    SafeStrCopy(download->record.file_type, NullToEmpty(userdata),
                sizeof download->record.file_type);
    // Released before the call because the task takes the pointer as its user data; a task id of 0
    // means the task was not added, so the object is deleted here.
    WebFileDownload* user = download.release();
    int32_t task = GetFileTaskManager()->AddDownloadFileTask(
        user->context, final_url.c_str(), NullToEmpty(userdata), user, save.c_str(),
        file_size > 0 ? uint32_t(file_size) : 0, &OnWebFileFinish, &OnWebFileProgress);
    if (task == 0) delete user;
    return task;
  });
}

TALVO_API bool NDownloadResourceFileInCurrentThread(NConnHandle, const char* resid,
                                                    const char* saveto) {
  return platform::GuardExport(
      &LogText, "NDownloadResourceFileInCurrentThread", bool(false), [&]() -> bool {
        // Runs the download on the calling thread and returns only when it ends; handle is not
        // used.
        if (saveto == nullptr || *saveto == '\0') return false;
        std::string url;
        {
          ManagerRef manager = AcquireManager();
          if (!manager) return false;
          url = MakeResourceUrl(*manager.get(), NullToEmpty(resid));
        }
        if (url.empty() || url.size() > 1023) return false;
        // The expected size comes from the resource id; a size of zero or below is passed as 0.
        const int32_t size = GetFileSizeFromResId(NullToEmpty(resid));
        return HttpDownloadFileInCurrentThread(url.c_str(), saveto, size > 0 ? uint32_t(size) : 0,
                                               &OnCurrentThreadProgress);
      });
}

TALVO_API bool NCancelDownloadResourceFile(NConnHandle, int32_t task_id) {
  return platform::GuardExport(&LogText, "NCancelDownloadResourceFile", bool(false), [&]() -> bool {
    // Cancels by task id through the file task manager; the handle is not used.
    return GetFileTaskManager()->DestroyTask(task_id);
  });
}

TALVO_API int32_t NConnDownUserFace(NConnHandle handle, int64_t userid, const char* facename,
                                    const char* saveto, const char* userdata) {
  return platform::GuardExport(&LogText, "NConnDownUserFace", int32_t(0), [&]() -> int32_t {
    // facename is the resource id, and userid is passed as the target.
    return DownloadResource(handle, facename, saveto, userid, userdata, "NConnDownUserFace");
  });
}

TALVO_API int32_t NConnDownChannelImg(NConnHandle handle, int64_t channelid, const char* imgid,
                                      const char* saveto, const char* userdata) {
  return platform::GuardExport(&LogText, "NConnDownChannelImg", int32_t(0), [&]() -> int32_t {
    return DownloadResource(handle, imgid, saveto, channelid, userdata, "NConnDownChannelImg");
  });
}

TALVO_API int32_t NDownloadResourceFile(NConnHandle handle, const char* resid,
                                        const char* saveto, const char* userdata) {
  return platform::GuardExport(&LogText, "NDownloadResourceFile", int32_t(0), [&]() -> int32_t {
    return DownloadResource(handle, resid, saveto, 0, userdata, "NDownloadResourceFile");
  });
}

TALVO_API int32_t NConnUploadResourceFile(NConnHandle handle, const char* res_type,
                                          int64_t target, const char* filename,
                                          const char* userdata, const char* resid) {
  return platform::GuardExport(&LogText, "NConnUploadResourceFile", int32_t(0), [&]() -> int32_t {
    // A res_type with no known prefix is rejected with 0 before any upload starts.
    if (*GetResTypePrefix(NullToEmpty(res_type)) == '\0') return 0;
    return UploadResourceFile(handle, NullToEmpty(res_type), NullToEmpty(resid), target,
                              NullToEmpty(filename), NullToEmpty(userdata));
  });
}

TALVO_API bool NConnCancelUploadResourceFile(NConnHandle, int32_t task_id) {
  return platform::GuardExport(&LogText, "NConnCancelUploadResourceFile", bool(false),
                               [&]() -> bool {
                                 // Upload tasks are cancelled through DestroryFileTask, not
                                 // through the manager's DestroyTask used for downloads.
                                 return DestroryFileTask(task_id);
                               });
}

TALVO_API bool NConnSetCourseVideoResourceId(NConnHandle handle, int32_t course_type,
                                             int64_t courseid, const char* resid) {
  return platform::GuardExport(&LogText, "NConnSetCourseVideoResourceId", bool(false),
                               [&]() -> bool {
                                 char text[300];
                                 // The command text is "course_type,courseid,resid"; for example,
                                 // 2, 1005 and "abc" give "2,1005,abc". snprintf keeps at most 299
                                 // characters.
                                 std::snprintf(text, sizeof text, "%d,%" PRId64 ",%s", course_type,
                                               courseid, NullToEmpty(resid));
                                 return QueueCommandRow(handle, kSetCourseVideoResourceId, courseid,
                                                        uint8_t(course_type), {text}, text);
                               });
}

}  // extern "C"
