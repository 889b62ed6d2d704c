// The 640-byte upload file record and resource ids: their type prefixes, the
// id a new upload gets, thumbnail names and the size an id carries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvo {

struct NConnUploadFileInfo {
  char type[8];          // resource type prefix; "" = take it from resid
  char resid[80];        // "" lets the server choose; the server's id after upload
  char path[320];        // the local file
  int64_t target;        // what the file belongs to
  uint32_t filetaskid;   // process-wide file id (AddUploadFileInfo), 0 otherwise
  int32_t filesize;
  int32_t sent;          // bytes of this file the server holds
  uint8_t delete_flag;   // set to cancel this one file
  int32_t duration;      // seconds of audio or video
  char extra[200];       // operation data kept with the file
  // 1 when another record of the same task follows this one in memory (the
  // records a task hands to its callbacks lie end to end), else 0. The
  // 32-bit record holds a 4-byte next pointer here; a 64-bit pointer would
  // need 8 bytes at offset 640 and break the 640-byte layout the host sees.
  uint32_t has_next;

  NConnUploadFileInfo();
};
static_assert(sizeof(NConnUploadFileInfo) == 640);
static_assert(offsetof(NConnUploadFileInfo, resid) == 8);
static_assert(offsetof(NConnUploadFileInfo, path) == 88);
static_assert(offsetof(NConnUploadFileInfo, target) == 408);
static_assert(offsetof(NConnUploadFileInfo, filetaskid) == 416);
static_assert(offsetof(NConnUploadFileInfo, filesize) == 420);
static_assert(offsetof(NConnUploadFileInfo, sent) == 424);
static_assert(offsetof(NConnUploadFileInfo, delete_flag) == 428);
static_assert(offsetof(NConnUploadFileInfo, duration) == 432);
static_assert(offsetof(NConnUploadFileInfo, extra) == 436);
static_assert(offsetof(NConnUploadFileInfo, has_next) == 636);

// "" when the text does not begin with a known prefix.
const char* GetResTypePrefix(const char* text);
// "U<userid>_<time><ext>" or "<prefix>-<userid>-<time>-<size>-<target>-<3 random><ext>".
char* NewResourceId(const char* type, int64_t userid, int64_t target, int64_t time,
                    const char* extension, int32_t size, char* out, size_t out_size);
char* MakeThumbnailName(const char* name, char* out, size_t out_size);
int32_t GetFileSizeFromResId(const char* resid);
void AddUploadFileInfo(NConnUploadFileInfo* record, const char* type, const char* resid,
                       int64_t target, const char* path, int32_t duration, const char* extra);
// Gives the record path, target and a new resource id made from the login's
// userid, the server time and the file's extension and size. False (with a
// log line) when the file does not exist. The session passes its own userid
// and server time.
bool SetResUploadFileInfo(int64_t userid, int64_t server_time, const char* type,
                          const char* path, int64_t target, NConnUploadFileInfo* record);
// The size of a regular file; false when path names none.
bool RegularFileSize(const char* path, int64_t* size);
// A regular file that this process may read.
bool ReadableRegularFile(const char* path);

}  // namespace talvo
