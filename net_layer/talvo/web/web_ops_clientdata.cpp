// Client data files and application resources: the current versions asked
// of the web server, and named files downloaded into the host's path. No
// login is needed; the events carry host context 0.
#include <cstring>
#include <memory>
#include <string>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/ini_text.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/requests/web_api.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"

namespace talvo {
namespace {

int64_t LoginUserId() { return GetFileTaskManager()->GetLoginUserId(); }

// The user id of the file task manager's login, put on every event this file posts.
void Post(int32_t event, int32_t result, int64_t target, const char* msg, const void* data,
          int32_t length) {
  // With data, the event carries a count of 1 and the given length; without data, it carries 0 and
  // 0, so a length passed with null data is dropped.
  ConnPostEvent(0, LoginUserId(), event, result, target, msg, data, data != nullptr ? 1 : 0,
                data != nullptr ? length : 0);
}

// Every "[name]" replaced by the encoded value; nothing appended.
std::string ReplaceAll(std::string url, const std::string& name, const std::string& value) {
  // Replaces every "[name]" in the url with the url-encoded value and adds nothing to the url, so
  // a template without the placeholder comes back unchanged.
  const std::string placeholder = "[" + name + "]";
  const std::string encoded = UrlEncodeText(value);
  // The next search starts just past the text that was put in, so an encoded value that itself
  // contains the placeholder is not searched again and the loop ends.
  for (size_t pos = url.find(placeholder); pos != std::string::npos;
       pos = url.find(placeholder, pos + encoded.size())) {
    url.replace(pos, placeholder.size(), encoded);
  }
  return url;
}

void OnClientDataVersion(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                         void*, const char*) {
  // A failed download is posted as result 2 with the message "neterror" and no data.
  if (!ok) return Post(NConnEvent_OnClientDataVersion, 2, 0, "neterror", nullptr, 0);
  ManagerRef manager = AcquireManager();
  // If the text parses, the message lists the four kinds in a fixed order. For example, with
  // schools at version 3 and no subjects entry it begins schools="3",subjects="(null)".
  if (manager && manager->ParseClientDataFileVersion(text)) {
    std::string msg;
    for (const char* kind : {"schools", "subjects", "citys", "tiku_catalog"}) {
      std::string version;
      const bool found = manager->FindClientDataValue(kind, "ver", version);
      if (!msg.empty()) msg += ",";
      msg += std::string(kind) + "=\"" + (found ? version : "(null)") + "\"";
    }
    // The message is cut to its first 1023 characters.
    return Post(NConnEvent_OnClientDataVersion, 1, 0, msg.substr(0, 1023).c_str(), nullptr, 0);
  }
  // With no manager, or text that does not parse, the event gets result 2 and the raw reply text
  // (empty if null), cut to 1023 characters.
  Post(NConnEvent_OnClientDataVersion, 2, 0, std::string(NullToEmpty(text)).substr(0, 1023).c_str(),
       nullptr, 0);
}

// Allocated in NConnDownloadClientDataFile and handed to the download task as its user pointer.
// OnClientDataFile takes it back and frees it.
struct ClientDataDownload {
  NConnWebFileInfo record{};
  std::string msg;
};

void OnClientDataFile(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*, const char*,
                      void* user, const char*) {
  // Ownership is taken before the result is checked, so the object is freed on both success and
  // failure.
  std::unique_ptr<ClientDataDownload> download(static_cast<ClientDataDownload*>(user));
  if (!ok) return Post(NConnEvent_OnClientDataFile, 2, task_id, nullptr, nullptr, 0);
  // On success the event carries the record filled when the request was made, with the file type
  // as the message.
  Post(NConnEvent_OnClientDataFile, 1, task_id, download->msg.c_str(), &download->record,
       sizeof download->record);
}

void OnAppResVersions(int32_t, int64_t, int32_t, uint8_t ok, const char*, const char* text,
                      void*, const char*) {
  if (!ok) return Post(NConnEvent_OnAppResVersions, 2, 0, nullptr, nullptr, 0);
  CIniText ini;
  ini.Parse(text);
  NConnAppResVersions record{};
  // The area name comes from the "name" key of the [area] section of the reply.
  SafeStrCopy(record.area, ini.GetValue("area", "name").c_str(), sizeof record.area);
  // Copies up to 10 items of a section, stopping at the first missing index. The count is set to
  // the index of the last item copied plus one, so three items give 3. An empty section leaves the
  // count at the zero the record started with.
  auto fill = [&ini](const char* section, NConnAppResEntry* entries, int32_t* count) {
    for (size_t i = 0; i < 10; ++i) {
      const CIniText::Item* item = ini.GetItem(section, i);
      if (item == nullptr) break;
      SafeStrCopy(entries[i].name, item->first.c_str(), sizeof entries[i].name);
      SafeStrCopy(entries[i].version, item->second.c_str(), sizeof entries[i].version);
      *count = int32_t(i + 1);
    }
  };
  fill("global", record.global, &record.global_count);
  fill("local", record.local, &record.local_count);
  // Once the download has succeeded this always posts result 1, even when the reply has none of
  // the sections.
  Post(NConnEvent_OnAppResVersions, 1, 0, nullptr, &record, sizeof record);
}

// Owned by the download task the same way as ClientDataDownload, and freed in OnAppResource.
struct AppResDownload {
  NConnAppResDownloadInfo record{};
  std::string user_text;
};

void OnAppResource(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*, const char*,
                   void* user, const char*) {
  std::unique_ptr<AppResDownload> download(static_cast<AppResDownload*>(user));
  // Unlike OnClientDataFile, this posts the record and the user text on failure (result 2) as well
  // as on success.
  Post(NConnEvent_OnAppResDownloaded, ok ? 1 : 2, task_id, download->user_text.c_str(),
       &download->record, sizeof download->record);
}

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API bool NConnGetClientDataFileVersion(NConnHandle, const char* area) {
  // Runs the body through platform::GuardExport, with false as its fallback value.
  return platform::GuardExport(
      &LogText, "NConnGetClientDataFileVersion", bool(false), [&]() -> bool {
        std::string url;
        {
          // The manager reference is held only in this block while the url template is read, and
          // is released before the task is queued.
          ManagerRef manager = AcquireManager();
          if (manager) url = manager->FindUrlString("check", "data_check");
        }
        if (url.empty()) {
          LogMessage("NConnGetClientDataVersion Fail, FindUrl(check, data_check) Fail");
          return false;
        }
        // A null area becomes empty before the placeholder is replaced.
        url = ReplaceAll(url, "area", NullToEmpty(area));
        // A url longer than 1023 characters is refused without queuing a task.
        if (url.size() > 1023) return false;
        // A text download with no user data. The reply goes to OnClientDataVersion, and the call
        // succeeds only when a non-zero task id is returned.
        return GetFileTaskManager()->AddDownloadTextTask(0, url.c_str(), nullptr,
                                                         &OnClientDataVersion,
                                                         "NConnGetClientDataFileVersion") != 0;
      });
}

TALVO_API int32_t NConnDownloadClientDataFile(NConnHandle, const char* file_type,
                                              const char* save_path) {
  return platform::GuardExport(
      &LogText, "NConnDownloadClientDataFile", int32_t(0), [&]() -> int32_t {
        std::string url;
        {
          ManagerRef manager = AcquireManager();
          // The url is the "url" value stored for this file type among the client data values.
          if (manager) manager->FindClientDataValue(NullToEmpty(file_type), "url", url);
        }
        // No url, a null save path or an empty save path returns 0 with a log line, before
        // anything is allocated.
        if (url.empty() || save_path == nullptr || *save_path == '\0') {
          LogMessage("NConnDownloadClientDataFile  return 0 ");
          return 0;
        }
        auto download = std::make_unique<ClientDataDownload>();
        SafeStrCopy(download->record.url, url.c_str(), sizeof download->record.url);
        SafeStrCopy(download->record.save_path, save_path, sizeof download->record.save_path);
        SafeStrCopy(download->record.file_type, NullToEmpty(file_type),
                    sizeof download->record.file_type);
        download->msg = NullToEmpty(file_type);
        // Ownership passes to the task here. If no task is created, the object is deleted below;
        // otherwise OnClientDataFile frees it.
        ClientDataDownload* user = download.release();
        int32_t task = GetFileTaskManager()->AddDownloadFileTask(
            0, url.c_str(), "NConnDownloadClientDataFile", user, save_path, 1, &OnClientDataFile,
            nullptr);
        if (task == 0) delete user;
        return task;
      });
}

TALVO_API bool NConnGetApplicationResourceVersions(NConnHandle handle) {
  return platform::GuardExport(
      &LogText, "NConnGetApplicationResourceVersions", bool(false), [&]() -> bool {
        std::string url;
        // Stays empty when the handle matches no UDP connection. The request is still made, with
        // an empty userid.
        std::string userid;
        {
          ManagerRef manager = AcquireManager();
          if (manager) {
            url = manager->FindUrlString("check", "app_data_ver");
            if (std::shared_ptr<CUdpSvrConn> conn = manager->FindUdpConn(handle)) {
              userid = std::to_string(conn->GetUserId());
            }
          }
        }
        if (url.empty()) {
          LogMessage("NConnGetApplicationResourceVersions Fail, FindUrl(check, app_data_ver) Fail");
          return false;
        }
        url = WebUrl(url).Set("userid", userid).str();
        return GetFileTaskManager()->AddDownloadTextTask(0, url.c_str(), nullptr, &OnAppResVersions,
                                                         "NConnGetApplicationResourceVersions") !=
               0;
      });
}

TALVO_API int32_t NConnDownloadApplicationResource(NConnHandle, const char* name, int32_t is_global,
                                                   const char* area, const char* scope,
                                                   const char* fourth, const char* save_path,
                                                   const char* user_text) {
  return platform::GuardExport(
      &LogText, "NConnDownloadApplicationResource", int32_t(0), [&]() -> int32_t {
        std::string url;
        {
          ManagerRef manager = AcquireManager();
          if (manager) url = manager->FindUrlString("check", "app_data_download");
        }
        if (url.empty()) {
          LogMessage(
              "NConnDownloadApplicationResource Fail, FindUrl(check, app_data_download) Fail");
          return 0;
        }
        // The save path is checked only after the url is found, so a missing url is logged even
        // when the path is also missing.
        if (save_path == nullptr || *save_path == '\0') return 0;
        // Only name, area, scope and is_global go into the url. The fourth argument is kept in the
        // record only.
        url = WebUrl(url)
                  .Set("name", NullToEmpty(name))
                  .Set("area", NullToEmpty(area))
                  .Set("scope", NullToEmpty(scope))
                  .Set("is_global", std::to_string(is_global))
                  .str();
        auto download = std::make_unique<AppResDownload>();
        SafeStrCopy(download->record.name, NullToEmpty(name), sizeof download->record.name);
        SafeStrCopy(download->record.area, NullToEmpty(area), sizeof download->record.area);
        SafeStrCopy(download->record.scope, NullToEmpty(scope), sizeof download->record.scope);
        SafeStrCopy(download->record.fourth, NullToEmpty(fourth), sizeof download->record.fourth);
        SafeStrCopy(download->record.save_path, save_path, sizeof download->record.save_path);
        download->user_text = NullToEmpty(user_text);
        // Same ownership hand-off as in NConnDownloadClientDataFile: the object is deleted when no
        // task is made, and freed by OnAppResource otherwise.
        AppResDownload* user = download.release();
        int32_t task = GetFileTaskManager()->AddDownloadFileTask(
            0, url.c_str(), "NConnDownloadApplicationResource", user, save_path, 1, &OnAppResource,
            nullptr);
        if (task == 0) delete user;
        return task;
      });
}

}  // extern "C"
