// The user's resource library read from the web: groups and courses, and
// the resources of one group.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/records/reply_reader.h"
#include "net_layer/talvo/requests/web_lists.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"
#include "platform/sync/mutex.h"

namespace talvo {
namespace {

// The kind is stored in each record's kind field and selects which field layout DecodeResItem
// reads. Resources use 1, groups use 2 and courses use 3.
constexpr int32_t kKindResource = 1;
constexpr int32_t kKindGroup = 2;
constexpr int32_t kKindCourse = 3;

// OnFinishResList casts its user pointer back to this type. So the list request must be created as
// a ResListRequest, even though it is handed to StartWebRequest as a WebRequest. groupid is echoed
// back to the host with the list event.
struct ResListRequest : WebRequest {
  std::string groupid;
};

// Splits the item at commas and reads fields by position. A group takes position 1 as number64 and
// writes its decimal text into id, so 42 gives id "42". A course reads id, text and name, then
// number64 from position 4. Any other kind reads id, name and text, then the 32-bit number from
// position 4.
void DecodeResItem(int32_t kind, const std::string& item, NConnUserResItemInfo* out) {
  // Zeroing first leaves every field that the chosen kind does not fill empty or zero, for example
  // text for a group.
  std::memset(out, 0, sizeof *out);
  out->kind = kind;
  ItemFields f(item.c_str(), ',');
  switch (kind) {
    case kKindGroup:
      out->number64 = f.Int64(1);
      std::snprintf(out->id, sizeof out->id, "%" PRId64, out->number64);
      f.CopyUrlDecoded(2, out->name, sizeof out->name);
      break;
    case kKindCourse:
      f.CopyUrlDecoded(1, out->id, sizeof out->id);
      f.CopyUrlDecoded(2, out->text, sizeof out->text);
      f.CopyUrlDecoded(3, out->name, sizeof out->name);
      out->number64 = f.Int64(4);
      break;
    default:
      f.CopyUrlDecoded(1, out->id, sizeof out->id);
      f.CopyUrlDecoded(2, out->name, sizeof out->name);
      f.CopyUrlDecoded(3, out->text, sizeof out->text);
      out->number = f.Int(4);
      break;
  }
}

// The items of a list (trimmed; shorter than min_chars skipped). False when
// it holds more records than a page may.
bool ReadResItems(const char* text, int32_t kind, size_t min_chars,
                  std::vector<NConnUserResItemInfo>& out) {
  WebListItems items(text);
  std::string item;
  while (items.Next(item, 1023)) {
    // TrimSpaces is given a NUL-terminated copy of the item.
    std::vector<char> trimmed(item.begin(), item.end());
    trimmed.push_back('\0');
    const std::string clean = TrimSpaces(trimmed.data());
    // The callers pass 3 for groups and resources and 5 for courses. With a minimum of 3, an item
    // such as "a," is skipped and does not count toward the limit.
    if (clean.size() < min_chars) continue;
    // The check runs before a record is added, so at most kMaxWebListRecords records are kept. One
    // more item that survives the length filter makes the whole list report false, and the caller
    // then posts a failure instead of a partial list.
    if (out.size() >= kMaxWebListRecords) return false;
    out.emplace_back();
    DecodeResItem(kind, clean, &out.back());
  }
  return true;
}

// The block between the markers ("" when either is missing).
std::string Block(const char* text, const char* start, const char* end) {
  // GetTextBetween's buffer is owned and freed here. A null result becomes an empty string, so a
  // missing block reaches ReadResItems as empty text.
  std::unique_ptr<char[]> block(GetTextBetween(text, start, end, false, false, true));
  return block ? std::string(block.get()) : std::string();
}

// Sets the event on the request before posting, because OnFinishGroups posts two different events
// through the same request. Failure posts result 2 with no records; success posts result 1 with
// the records.
void PostItems(WebRequest& request, int32_t event, bool read, int64_t target, const char* msg,
               const std::vector<NConnUserResItemInfo>& records) {
  request.event = event;
  if (!read) return PostWebEvent(request, 2, target, msg, nullptr, 0, 0);
  // sizeof records[0] is not evaluated, so an empty vector still passes the element size, with a
  // count of 0.
  PostWebEvent(request, 1, target, msg, records.data(), records.size(), sizeof records[0]);
}

void OnFinishGroups(int32_t, int64_t, int32_t, uint8_t ok, const char* url, const char* text,
                    void* user, const char*) {
  // Takes back ownership of the request given to StartWebRequest; it is freed when this handler
  // returns.
  std::unique_ptr<WebRequest> request = TakeWebRequest(user);
  const std::string logged = NullToEmpty(url);
  // One request asks for both lists, so a failed download posts a failure for the groups event and
  // for the courses event. That way the host gets an answer to each.
  if (!ok) {
    LogMessage("FileTask_OnFinishGetUserResGroups Fail, url=%s", logged.c_str());
    PostItems(*request, NConnEvent_OnUserResGroups, false, 0, nullptr, {});
    PostItems(*request, NConnEvent_OnUserResCourses, false, 0, nullptr, {});
    return;
  }
  std::vector<NConnUserResItemInfo> groups;
  std::vector<NConnUserResItemInfo> courses;
  // Groups and courses are read from separate blocks. An overflow in one turns only that list's
  // event into a failure.
  bool read = ReadResItems(Block(text, "[group]", "[/group]").c_str(), kKindGroup, 3, groups);
  PostItems(*request, NConnEvent_OnUserResGroups, read, 0, nullptr, groups);
  read = ReadResItems(Block(text, "[course]", "[/course]").c_str(), kKindCourse, 5, courses);
  PostItems(*request, NConnEvent_OnUserResCourses, read, 0, nullptr, courses);
  LogMessage("FileTask_OnFinishGetUserResGroups Success, url=%s", logged.c_str());
}

void OnFinishResList(int32_t, int64_t, int32_t, uint8_t ok, const char* url, const char* text,
                     void* user, const char*) {
  // This cast is valid because NConnUserResGetResourceList starts this request as a
  // ResListRequest. The request is freed on return.
  std::unique_ptr<ResListRequest> request(static_cast<ResListRequest*>(user));
  const std::string logged = NullToEmpty(url);
  std::vector<NConnUserResItemInfo> records;
  // Starting at false makes a failed download post result 2 with no records.
  bool read = false;
  if (!ok) {
    LogMessage("FileTask_OnFinishGetUserResList Fail, url=%s", logged.c_str());
  } else {
    read = ReadResItems(text, kKindResource, 3, records);
    LogMessage("FileTask_OnFinishGetUserResList Success, url=%s", logged.c_str());
  }
  // target carries the grouptype and the message carries the groupid. Both are copied from the
  // call, so the host can tell which list answered.
  PostItems(*request, NConnEvent_OnUserResList, read, request->target, request->groupid.c_str(),
            records);
}

// A resource download of the library. Its handlers wait until the export
// has posted the start event, so the host sees 4103 first and the record is
// never freed under the export.
struct UserResDownload {
  // The host context captured when the download starts; every event is posted with it.
  int32_t context = 0;
  int64_t userid = 0;
  // This one record is posted with every event of the download. Progress updates only its done
  // field, and the record is freed together with this struct when OnUserResFinish returns.
  NConnUserResDownloadInfo record{};
  platform::Mutex lock;
  platform::CondVar cv;
  // Set to true only by NConnUserResDownload, after the record has its task id and the start event
  // has been posted.
  bool started GUARDED_BY(lock) = false;

  // The loop rechecks started after every wake-up. Once started is true, the call returns at once.
  void WaitStarted() EXCLUDES(lock) {
    platform::MutexLock hold(lock);
    while (!started) cv.Wait(lock);
  }
  // Posts the record as a single item of its own size. The callers use result 1 for success and 2
  // for failure.
  void Post(int32_t event, int32_t result) {
    ConnPostEvent(context, userid, event, result, 0, nullptr, &record, 1, sizeof record);
  }
};

void OnUserResProgress(int32_t, int64_t, int32_t, uint32_t, uint32_t done, const char*,
                       void* user, const char*) {
  // Progress does not take ownership; the struct stays alive until OnUserResFinish deletes it.
  auto* download = static_cast<UserResDownload*>(user);
  download->WaitStarted();
  // The byte count from the file task is narrowed to the record's 32-bit field.
  download->record.done = int32_t(done);
  download->Post(NConnEvent_OnUserResDownloadProgress, 1);
}

void OnUserResFinish(int32_t, int64_t, int32_t task_id, uint8_t ok, const char*, const char*,
                     void* user, const char*) {
  // The finish handler takes ownership, so the download struct is freed after the final event is
  // posted.
  std::unique_ptr<UserResDownload> download(static_cast<UserResDownload*>(user));
  download->WaitStarted();
  LogMessage("FileTask_OnFinishDownloadUserResource: userid= %" PRId64
             " taskid=%d success_download=%s",
             download->userid, task_id, ok ? "true" : "false");
  download->Post(NConnEvent_OnUserResDownloaded, ok ? 1 : 2);
}

}  // namespace
}  // namespace talvo

using namespace talvo;

extern "C" {

TALVO_API bool NConnUserResGetGroups(NConnHandle handle) {
  return platform::GuardExport(&LogText, "NConnUserResGetGroups", bool(false), [&]() -> bool {
    auto request = std::make_unique<WebRequest>();
    request->event = NConnEvent_OnUserResGroups;
    // MakeWebOperationUrl also fills in the request's userid. An empty URL is logged and returns
    // false without starting anything.
    std::string url =
        MakeWebOperationUrl(handle, "edu", "get_resource_groups", {}, {}, &request->userid);
    if (url.empty()) {
      LogMessage("NConnUserResGetGroups Fail, url=null");
      return false;
    }
    // StartWebRequest takes ownership of the request; OnFinishGroups gets it back through the user
    // pointer.
    return StartWebRequest(url, std::move(request), &OnFinishGroups, "NConnUserResGetGroups");
  });
}

TALVO_API bool NConnUserResGetResourceList(NConnHandle handle, int32_t grouptype,
                                           const char* groupid) {
  return platform::GuardExport(&LogText, "NConnUserResGetResourceList", bool(false), [&]() -> bool {
    auto request = std::make_unique<ResListRequest>();
    request->event = NConnEvent_OnUserResList;
    // target keeps the grouptype so that OnFinishResList can echo it.
    request->target = grouptype;
    // A null groupid becomes empty, and the value is cut to 199 characters. The same value is sent
    // in the URL and echoed in the reply.
    request->groupid = std::string(NullToEmpty(groupid)).substr(0, 199);
    const WebParams after = {{"grouptype", std::to_string(grouptype)},
                             {"groupid", request->groupid}};
    std::string url =
        MakeWebOperationUrl(handle, "edu", "get_resource_list", {}, after, &request->userid);
    if (url.empty()) {
      LogMessage("NConnUserResGetResourceList Fail, url=null");
      return false;
    }
    // Ownership moves to a base-class pointer for StartWebRequest; OnFinishResList casts it back.
    std::unique_ptr<WebRequest> base(request.release());
    return StartWebRequest(url, std::move(base), &OnFinishResList, "NConnUserResGetResourceList");
  });
}

TALVO_API bool NConnUserResDownload(NConnHandle handle, const char* resid, const char* userdata,
                                    const char* save_path, int32_t* task_id) {
  return platform::GuardExport(&LogText, "NConnUserResDownload", bool(false), [&]() -> bool {
    // task_id is cleared first, so every false return leaves it at 0.
    if (task_id != nullptr) *task_id = 0;
    if (save_path == nullptr || *save_path == '\0') return false;
    auto download = std::make_unique<UserResDownload>();
    std::string url;
    {
      // The manager reference is held only within this block, while the connection is found and
      // the URL is built.
      ManagerRef manager = AcquireManager();
      if (!manager) return false;
      std::shared_ptr<CUdpSvrConn> conn = manager->FindUdpConn(handle);
      if (!conn) return false;
      download->userid = conn->GetUserId();
      url = MakeResourceUrl(*manager.get(), NullToEmpty(resid));
    }
    // URLs that are empty or longer than 1023 characters are refused before any task is created.
    if (url.empty() || url.size() > 1023) return false;
    download->context = HostContext();
    NConnUserResDownloadInfo& r = download->record;
    SafeStrCopy(r.resid, NullToEmpty(resid), sizeof r.resid);
    SafeStrCopy(r.userdata, NullToEmpty(userdata), sizeof r.userdata);
    SafeStrCopy(r.savepath, save_path, sizeof r.savepath);
    // The expected size comes from the resource id. It is passed to the task only when positive;
    // otherwise 0 is passed.
    r.filesize = GetFileSizeFromResId(NullToEmpty(resid));
    // The raw pointer stays usable after download.release(), once the task holds the struct as its
    // user pointer.
    UserResDownload* user = download.get();
    const int32_t task = GetFileTaskManager()->AddDownloadFileTask(
        user->context, url.c_str(), "NConnUserResDownload", user, save_path,
        r.filesize > 0 ? uint32_t(r.filesize) : 0, &OnUserResFinish, &OnUserResProgress);
    // A task id of 0 means no task was created. download still owns the struct, so it is freed
    // here.
    if (task == 0) return false;
    // The task owns the record from here; it waits for the start event.
    download.release();
    // The task id is known only after AddDownloadFileTask returns. Its handlers may already be
    // running, which is why they wait in WaitStarted until this record is complete and the start
    // event has been posted.
    user->record.taskid = task;
    user->Post(NConnEvent_OnUserResDownloadStarted, 1);
    if (task_id != nullptr) *task_id = task;
    {
      platform::MutexLock hold(user->lock);
      // started is set under the lock and the waiters are notified afterwards. Any handler blocked
      // in WaitStarted rechecks the flag and continues.
      user->started = true;
    }
    user->cv.NotifyAll();
    return true;
  });
}

TALVO_API bool NConnUserResCancelDownload(NConnHandle, int32_t task_id) {
  return platform::GuardExport(&LogText, "NConnUserResCancelDownload", bool(false), [&]() -> bool {
    // The handle is ignored; the task id alone selects the task to destroy.
    return GetFileTaskManager()->DestroyTask(task_id);
  });
}

}  // extern "C"
