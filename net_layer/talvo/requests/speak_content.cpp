// Speak content with attachments and the resource transfers.
#include "net_layer/talvo/requests/speak_content.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/events.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

namespace {

// One piece of composed content, kept in order: either plain text passed through as it is, or an
// attachment tag split into its file path and an optional thumbnail path.
struct ContentPart {
  bool attachment = false;
  std::string text;       // a text part
  std::string file;       // an attachment's file path
  std::string thumbnail;  // and its thumbnail path
};

// snprintf always NUL-terminates and cuts the text at size - 1. A null buffer or a zero size
// writes nothing.
void Put(char* out, size_t size, const std::string& text) {
  if (out != nullptr && size > 0) std::snprintf(out, size, "%s", text.c_str());
}

// The path and id are capped at 319 and 79 characters before the buffer's own cut applies. The
// function always returns true.
bool FillRecord(NConnUploadFileInfo* record, const std::string& path, const char* resid,
                int64_t target) {
  Put(record->path, sizeof record->path, path.substr(0, 319));
  Put(record->resid, sizeof record->resid, std::string(resid).substr(0, 79));
  record->target = target;
  return true;
}

// The id is built from the tag, user, target, the current time in seconds, the file's extension
// and its size. A size that cannot be read stays 0, because size starts at 0.
std::string NewId(const char* tag, int64_t userid, int64_t target, const std::string& path) {
  char ext[20];
  GetFileExt(path.c_str(), ext, sizeof ext);
  int64_t size = 0;
  RegularFileSize(path.c_str(), &size);
  char id[80];
  NewResourceId(tag, userid, target, int64_t(std::time(nullptr)), ext, int32_t(size), id,
                sizeof id);
  return id;
}

}  // namespace

// The scan restarts just past any "[" that is not directly followed by name. Example:
// "a[x][attachment:p/]b" with name "attachment:" skips "[x]" and gives before "a[x]", value "p"
// and after "b".
bool ParseContentTags(const std::string& text, const char* name, ContentTag* tag) {
  const size_t name_len = std::strlen(name);
  size_t from = 0;
  while (true) {
    size_t open = text.find('[', from);
    if (open == std::string::npos) return false;
    if (text.compare(open + 1, name_len, name) != 0) {
      from = open + 1;
      continue;
    }
    const size_t value_at = open + 1 + name_len;
    // The closer is searched from the "[" itself rather than from the value, so a closer found
    // before value_at has to be rejected below.
    size_t close = text.find("/]", open);
    size_t close_len = 2;
    if (close == std::string::npos) {
      close = text.find(']', open);
      close_len = 1;
    }
    // A missing closer, or one that starts before the value, ends the scan as though no tag
    // remained; the caller then keeps the rest as plain text.
    if (close == std::string::npos || close < value_at) return false;
    tag->before = text.substr(0, open);
    tag->value = text.substr(value_at, close - value_at);
    tag->after = text.substr(close + close_len);
    return true;
  }
}

int DecodeSpeakContent(int64_t userid, int64_t target, const char* content, char* out,
                       size_t out_size, NConnUploadFileInfo* records, int capacity,
                       const char* image_tag, const char* file_tag) {
  std::vector<ContentPart> parts;
  std::string rest = content != nullptr ? content : "";
  ContentTag tag;
  // First pass: each loop takes one tag off the front and continues with the text after it, so the
  // parts keep their original order.
  while (ParseContentTags(rest, "attachment:", &tag)) {
    if (!tag.before.empty()) parts.push_back({false, tag.before, "", ""});
    ContentPart part;
    part.attachment = true;
    // The tag value is "file*thumbnail", e.g. "a.png*a_t.png". Without a "*" the whole value is
    // the file and the thumbnail stays empty. Each path is cut to 299 characters.
    size_t star = tag.value.find('*');
    part.file = tag.value.substr(0, star).substr(0, 299);
    if (star != std::string::npos) part.thumbnail = tag.value.substr(star + 1).substr(0, 299);
    parts.push_back(part);
    rest = tag.after;
  }
  if (!rest.empty()) parts.push_back({false, rest, "", ""});

  // Second pass: builds the text to send, while i counts the records filled so far.
  std::string sent;
  int i = 0;
  for (const ContentPart& part : parts) {
    if (!part.attachment) {
      sent += part.text;
      continue;
    }
    LogMessage("DecodeSpeakContent, get attachment  m_filename=%s m_filethumbnail=%s",
               part.file.c_str(), part.thumbnail.c_str());
    // An attachment is left out of the sent text entirely, with no tag, when there is no record
    // array, the array is full, the path is empty or the file cannot be read.
    if (records == nullptr || i >= capacity || part.file.empty() ||
        !ReadableRegularFile(part.file.c_str()))
      continue;
    if (common::IsImageFileName(part.file.c_str())) {
      std::string id = NewId(image_tag, userid, target, part.file);
      FillRecord(&records[i++], part.file, id.c_str(), target);
      // The thumbnail takes a second record only when there is room after the image. Its id comes
      // from the image's id through MakeThumbnailName, which keeps the two paired. Otherwise the
      // image goes alone and the log names the missing thumbnail.
      if (ReadableRegularFile(part.thumbnail.c_str()) && i < capacity) {
        char thumb[80];
        MakeThumbnailName(id.c_str(), thumb, sizeof thumb);
        FillRecord(&records[i++], part.thumbnail, thumb, target);
      } else {
        LogMessage("DecodeSpeakContent,  attachment file not exist m_filethumbnail=%s",
                   part.thumbnail.c_str());
      }
      sent += "[img:" + id + "]";
    } else {
      std::string id = NewId(file_tag, userid, target, part.file);
      FillRecord(&records[i++], part.file, id.c_str(), target);
      // The file tag carries the id and the file's base name, up to 199 characters.
      char name[200];
      common::GetFileNameFromPath(part.file.c_str(), name, sizeof name);
      sent += "[file:" + id + "]" + name + "[/file]";
    }
  }
  LogMessage("DecodeSpeakContent,decode_content=%s ", sent.c_str());
  // The returned count tells the caller how many entries of records to upload.
  Put(out, out_size, sent);
  return i;
}

int32_t StartUploadResTask(NConnHandle conn, const NConnUploadFileInfo* records, int count,
                           const char* name, void* user, UploadFinishProc finish) {
  // Returns 0 when there is no manager or no session for the handle. Progress always goes to
  // FileTask_OnUploadProgress with the session's host context.
  ManagerRef manager = AcquireManager();
  if (!manager) return 0;
  std::shared_ptr<CUdpSvrConn> session = manager->FindUdpConn(conn);
  if (!session) return 0;
  std::string server = manager->FindUrlString("app_servers", "file_server");
  return GetFileTaskManager()->AddUploadResTask(session->GetHostContext(), server.c_str(),
                                                records, count, name, user, finish, nullptr,
                                                nullptr, FileTask_OnUploadProgress);
}

int32_t UploadResourceFile(NConnHandle conn, const char* type, const char* resid, int64_t target,
                           const char* filename, const char* userdata) {
  NConnUploadFileInfo record;
  // The userdata is passed as the task's name, and the finish callback copies it into the event's
  // userdata field. No user pointer is passed.
  AddUploadFileInfo(&record, type, resid, target, filename, 0, "");
  return StartUploadResTask(conn, &record, 1, userdata, nullptr,
                            &FileTask_OnResourceFileFinishUpload);
}

int32_t StartDownLoadResource(NConnHandle conn, const char* resid, const char* save_path,
                              int64_t target, const char* userdata, const char* caller) {
  ManagerRef manager = AcquireManager();
  if (!manager) return 0;
  std::shared_ptr<CUdpSvrConn> session = manager->FindUdpConn(conn);
  // The URL is read before the session is checked; either one missing returns 0.
  std::string url = manager->FindUrlString("download", "getresource");
  if (!session || url.empty()) return 0;
  return StartDownLoadResourceFrom(session->GetHostContext(), url.c_str(), resid, save_path,
                                   target, userdata, caller);
}

int32_t StartDownLoadResourceFrom(int32_t context, const char* url_template, const char* resid,
                                  const char* save_path, int64_t target, const char* userdata,
                                  const char* caller) {
  // An empty template returns 0 before anything is allocated.
  if (url_template == nullptr || *url_template == '\0') return 0;
  char url[1024];
  // Every "[resourceid]" is replaced, and the result is cut to the 1024-byte buffer.
  common::ReplaceAllToBuffer(url_template, "[resourceid]", resid != nullptr ? resid : "", url,
                             sizeof url);
  // The record goes to the task as its user pointer. FileTask_OnFinishDownloadResource takes it
  // back and deletes it.
  auto* record = new NConnResFileInfo{};
  Put(record->path, sizeof record->path, save_path != nullptr ? save_path : "");
  Put(record->resid, sizeof record->resid, resid != nullptr ? resid : "");
  record->target = target;
  Put(record->userdata, sizeof record->userdata, userdata != nullptr ? userdata : "");
  LogMessage("StartDownLoadResource,resid=%s  caller:%s userdata=%s", record->resid,
             caller != nullptr ? caller : "", record->userdata);
  // The expected size is read from the resource id itself and narrowed to 32 bits.
  const uint32_t size = uint32_t(GetFileSizeFromResId(record->resid));
  int32_t task = GetFileTaskManager()->AddDownloadFileTask(
      context, url, record->userdata, record, save_path, size, FileTask_OnFinishDownloadResource,
      FileTask_OnDownloadProgress);
  if (task == 0) delete record;  // a task that did not start calls nothing back
  return task;
}

bool DestroryFileTask(int32_t task_id) { return GetFileTaskManager()->DestroyTask(task_id); }

void FileTask_OnUploadProgress(int32_t context, int64_t userid, int32_t task_id, uint32_t total,
                               uint32_t done, NConnUploadFileInfo* file, void*,
                               const char* name) {
  // total and done cover the whole task. file_size and file_done are filled only when the current
  // file's record is given.
  NConnTransferProgress progress{};
  progress.taskid = task_id;
  progress.total = int64_t(total);
  progress.done = int64_t(done);
  if (file != nullptr) {
    progress.file_size = file->filesize;
    progress.file_done = file->sent;
    Put(progress.resid_or_url, sizeof progress.resid_or_url, file->resid);
  }
  progress.upload = 1;
  Put(progress.name, sizeof progress.name, name != nullptr ? name : "");
  ConnPostEvent(context, userid, NConnEvent_OnTransferProgress, 1, task_id, nullptr, &progress, 1,
                int32_t(sizeof progress));
}

void FileTask_OnResourceFileFinishUpload(int32_t context, int64_t userid, int32_t task_id,
                                         uint8_t ok, NConnUploadFileInfo* first, void*,
                                         const char* name) {
  // Zero-initialized, so with no first record the resid and path are empty. Only the first
  // record's fields are reported.
  NConnResFileInfo info{};
  info.taskid = task_id;
  if (first != nullptr) {
    Put(info.resid, sizeof info.resid, first->resid);
    Put(info.path, sizeof info.path, first->path);
  }
  Put(info.userdata, sizeof info.userdata, name != nullptr ? name : "");
  LogMessage("FileTask_OnResourceFileFinishUpload: userid= %" PRId64
             " taskid=%d  success_upload=%d filename=%s  resid=%s",
             userid, task_id, ok, info.path, info.resid);
  // The result is 1 on success and 2 on failure. The target slot carries the task id.
  ConnPostEvent(context, userid, NConnEvent_OnResourceUploaded, ok ? 1 : 2, task_id, nullptr, &info,
                1, int32_t(sizeof info));
}

void FileTask_OnDownloadProgress(int32_t context, int64_t userid, int32_t task_id, uint32_t total,
                                 uint32_t done, const char* url, void*, const char* name) {
  NConnTransferProgress progress{};
  progress.taskid = task_id;
  progress.total = int64_t(total);
  progress.done = int64_t(done);
  // A download has one file, so the file's progress repeats the task's numbers.
  progress.file_size = progress.total;
  progress.file_done = progress.done;
  progress.upload = 0;
  Put(progress.resid_or_url, sizeof progress.resid_or_url, url != nullptr ? url : "");
  Put(progress.name, sizeof progress.name, name != nullptr ? name : "");
  ConnPostEvent(context, userid, NConnEvent_OnTransferProgress, 1, task_id, nullptr, &progress, 1,
                int32_t(sizeof progress));
}

void FileTask_OnFinishDownloadResource(int32_t context, int64_t userid, int32_t task_id,
                                       uint8_t ok, const char*, const char* save_path, void* user,
                                       const char*) {
  // Taking the record into a unique_ptr deletes it on every path, failure included. A null user
  // posts nothing.
  std::unique_ptr<NConnResFileInfo> record(static_cast<NConnResFileInfo*>(user));
  if (!record) return;
  record->taskid = task_id;
  const char* prefix = GetResTypePrefix(record->resid);
  // The event follows the resource type prefix: "U" gives 4001, "I" gives 4002, and any other
  // prefix gives 4005.
  const int32_t event = std::strcmp(prefix, "U") == 0 ? 4001 : std::strcmp(prefix, "I") == 0
                                                                   ? 4002
                                                                   : 4005;
  if (ok) {
    if (save_path != nullptr) Put(record->path, sizeof record->path, save_path);
    LogMessage("FileTask_OnFinishDownloadResource,eventtype=%d, resid=%s,  savefile=%s,  "
               "userdata=%s",
               event, record->resid, record->path, record->userdata);
    // On success the record is posted with the saved path and its own target. On failure only
    // result 2 and the task id are posted, with no data.
    ConnPostEvent(context, userid, event, 1, record->target, nullptr, record.get(), 1,
                  int32_t(sizeof(NConnResFileInfo)));
  } else {
    ConnPostEvent(context, userid, event, 2, task_id, nullptr, nullptr, 0, 0);
  }
}

}  // namespace talvo
