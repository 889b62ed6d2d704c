// Speak content with attachments, and the resource transfers of the
// operations: the composed content's attachment tags become resource tags
// and upload records; uploads and downloads of resources report progress
// (4000) and their end (4001, 4002, 4005, 4006) to the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

// The next tag of text: the text before it, the tag text and what follows.
// The closer is the first "/]" after "[" + name; only when the rest holds no
// "/]" is it the first "]". False when the text holds no further tag.
struct ContentTag {
  std::string before;
  std::string value;
  std::string after;
};
bool ParseContentTags(const std::string& text, const char* name, ContentTag* tag);

// Rewrites composed content: each attachment tag whose file exists becomes
// "[img:<id>]" (an image, with its thumbnail as a second record when that
// exists) or "[file:<id>]<name>[/file]"; the files go into the upload
// records (never more than capacity). out holds the sent content, cut at
// out_size - 1. Returns the number of records filled.
int DecodeSpeakContent(int64_t userid, int64_t target, const char* content, char* out,
                       size_t out_size, NConnUploadFileInfo* records, int capacity,
                       const char* image_tag, const char* file_tag);

// Starts a resource upload on the file server of the configuration; the
// task id, or 0 when the handle names no session or the task did not start.
// finish runs on the task's thread.
using UploadFinishProc = void (*)(int32_t context, int64_t userid, int32_t task_id, uint8_t ok,
                                  NConnUploadFileInfo* first, void* user, const char* name);
int32_t StartUploadResTask(NConnHandle conn, const NConnUploadFileInfo* records, int count,
                           const char* name, void* user, UploadFinishProc finish);
// Uploads one file as a resource of type with resid ("" for a new id); the
// host hears of its end as of any resource upload. The task id, or 0.
int32_t UploadResourceFile(NConnHandle conn, const char* type, const char* resid, int64_t target,
                           const char* filename, const char* userdata);
// Starts a resource download from the configuration's download URL; the
// task id, or 0 without a URL or a session.
int32_t StartDownLoadResource(NConnHandle conn, const char* resid, const char* save_path,
                              int64_t target, const char* userdata, const char* caller);
// The same from a URL template ("[resourceid]" is replaced) for a host
// context and userid.
int32_t StartDownLoadResourceFrom(int32_t context, const char* url_template, const char* resid,
                                  const char* save_path, int64_t target, const char* userdata,
                                  const char* caller);
// Stops and removes a file task; true when it existed.
bool DestroryFileTask(int32_t task_id);

// The file task callbacks (progress 4000, upload end 4006, download end
// 4001, 4002 or 4005).
void FileTask_OnUploadProgress(int32_t context, int64_t userid, int32_t task_id, uint32_t total,
                               uint32_t done, NConnUploadFileInfo* file, void* user,
                               const char* name);
void FileTask_OnResourceFileFinishUpload(int32_t context, int64_t userid, int32_t task_id,
                                         uint8_t ok, NConnUploadFileInfo* first, void* user,
                                         const char* name);
void FileTask_OnDownloadProgress(int32_t context, int64_t userid, int32_t task_id, uint32_t total,
                                 uint32_t done, const char* url, void* user, const char* name);
void FileTask_OnFinishDownloadResource(int32_t context, int64_t userid, int32_t task_id,
                                       uint8_t ok, const char* url, const char* save_path,
                                       void* user, const char* name);

}  // namespace talvo
