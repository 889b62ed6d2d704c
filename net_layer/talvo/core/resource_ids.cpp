// Resource ids, their type prefixes and the upload file record.
#include "net_layer/talvo/core/resource_ids.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"

namespace talvo {

namespace {

// Looked up in this order; "GA" stands twice.
const char* const kResTypePrefixes[] = {"U",  "P",  "I",  "F",  "CS", "CI", "CF", "T",
                                        "B",  "BP", "AS", "AI", "CP", "CV", "QE", "GC",
                                        "GA", "SR", "NE", "SH", "RS", "EB", "Z",  "LG",
                                        "SA", "SO", "SQ", "VS", "OA", "GA", "SC"};

// Starts at 1, so a filetaskid of 0 means no id was given. fetch_add gives distinct ids across
// threads until the counter wraps.
std::atomic<uint32_t> g_next_file_id{1};

}  // namespace

// A null or empty path, a failing stat, or a path that is not a regular file (for example a
// directory) gives false and leaves *size untouched.
bool RegularFileSize(const char* path, int64_t* size) {
  struct stat status;
  if (path == nullptr || *path == '\0' || ::stat(path, &status) != 0 || !S_ISREG(status.st_mode))
    return false;
  *size = int64_t(status.st_size);
  return true;
}

bool ReadableRegularFile(const char* path) {
  int64_t size = 0;
  return RegularFileSize(path, &size) && ::access(path, R_OK) == 0;
}

// memset zeroes every byte of the 640-byte record, padding included, so the strings start empty
// and all counts start at zero.
NConnUploadFileInfo::NConnUploadFileInfo() { std::memset(this, 0, sizeof *this); }

// The candidate is the first character, plus the second one only when it is a letter, matched
// exactly against the table. "BP-1" gives "BP", "B-1" gives "B" and "U42_7" gives "U". "Ux" gives
// "", because "Ux" is not in the table.
const char* GetResTypePrefix(const char* text) {
  if (text == nullptr || *text == '\0') return "";
  char candidate[3] = {text[0], 0, 0};
  char second = text[1];
  if ((second >= 'A' && second <= 'Z') || (second >= 'a' && second <= 'z')) candidate[1] = second;
  for (const char* prefix : kResTypePrefixes) {
    if (std::strcmp(prefix, candidate) == 0) return prefix;
  }
  return "";
}

char* NewResourceId(const char* type, int64_t userid, int64_t target, int64_t time,
                    const char* extension, int32_t size, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  std::memset(out, 0, out_size);
  const char* prefix = GetResTypePrefix(type);
  if (*prefix == '\0') return out;
  // A limit of 80 matches the size of the resid array.
  size_t limit = out_size < 80 ? out_size : 80;
  const char* ext = NullToEmpty(extension);
  // A "U" id leaves out the size, the target and the random part: userid 42, time 1000 and ext
  // ".jpg" give "U42_1000.jpg".
  if (std::strcmp(prefix, "U") == 0) {
    std::snprintf(out, limit, "U%" PRId64 "_%" PRId64 "%s", userid, time, ext);
  } else {
    char random[4];
    common::MakeRandomAlnum(random, 3);
    std::snprintf(out, limit, "%s-%" PRId64 "-%" PRId64 "-%d-%" PRId64 "-%s%s", prefix, userid,
                  time, size, target, random, ext);
  }
  return out;
}

// The base is the text before the last ".", and the extension is cut to 19 characters including
// the dot. "a.b.png" gives "a.b-thumbnail.png" and "doc" gives "doc-thumbnail".
char* MakeThumbnailName(const char* name, char* out, size_t out_size) {
  if (out == nullptr || out_size == 0) return out;
  out[0] = '\0';
  if (name == nullptr) return out;
  const char* dot = std::strrchr(name, '.');
  std::string base = dot ? std::string(name, size_t(dot - name)) : std::string(name);
  std::string ext = dot ? std::string(dot, strnlen(dot, 19)) : std::string();
  std::snprintf(out, out_size, "%s-thumbnail%s", base.c_str(), ext.c_str());
  return out;
}

// A "U" id carries no size and reports 1. Any other id reads its "-"-separated field 3, which in
// NewResourceId's layout is the size.
int32_t GetFileSizeFromResId(const char* resid) {
  if (resid == nullptr || *resid == '\0') return 0;
  if (std::strcmp(GetResTypePrefix(resid), "U") == 0) return 1;
  char field[32];
  GetSplitField(resid, '-', 3, field, sizeof field);
  return SafeAtoi(field);
}

// The type is stored as its known prefix only ("" for an unknown one). Each call takes a new
// filetaskid, even when the same record is filled again.
void AddUploadFileInfo(NConnUploadFileInfo* record, const char* type, const char* resid,
                       int64_t target, const char* path, int32_t duration, const char* extra) {
  if (record == nullptr) return;
  record->filetaskid = g_next_file_id.fetch_add(1);
  SafeStrCopy(record->path, path, sizeof record->path);
  SafeStrCopy(record->resid, resid, sizeof record->resid);
  SafeStrCopy(record->type, GetResTypePrefix(type), sizeof record->type);
  record->target = target;
  record->duration = duration;
  SafeStrCopy(record->extra, extra, sizeof record->extra);
}

// The extension is taken from the path, and the file size is passed as int32_t. When type has no
// known prefix, resid is left empty and the call still returns true.
bool SetResUploadFileInfo(int64_t userid, int64_t server_time, const char* type,
                          const char* path, int64_t target, NConnUploadFileInfo* record) {
  int64_t size = 0;
  if (record == nullptr || !RegularFileSize(path, &size)) {
    LogMessage("SetResUploadFileInfo: return false file not exists:%s", NullToEmpty(path));
    return false;
  }
  char ext[128];
  GetFileExt(path, ext, sizeof ext);
  NewResourceId(type, userid, target, server_time, ext, int32_t(size), record->resid,
                sizeof record->resid);
  SafeStrCopy(record->path, path, sizeof record->path);
  record->target = target;
  return true;
}

}  // namespace talvo
