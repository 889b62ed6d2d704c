// The records of the file upload: a file of a request, the record its events
// carry, the result codes with their texts and the four event functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace wirra {

// One file of a request, as the exports parse it.
struct UploadFileParam {
  int32_t restype = 0;
  int32_t belongtype = 0;  // 0: FILE_BELONG_NONE
  int64_t belongto = 0;
  std::string filename;  // local path, UTF-8
};

inline constexpr int32_t FILE_BELONG_NONE = 0;

enum UploadFileResult : int32_t {
  UploadFileResult_Waiting = 1,
  UploadFileResult_Uploading = 2,
  UploadFileResult_Ok = 3,
  UploadFileResult_NetErr = 4,
  UploadFileResult_ServerRefuse = 5,
  RESULT_SPACE_FULL = 6,
  UploadFileResult_Canceled = 7,
  UploadFileResult_FileErr = 8,
  UploadFileResult_TokenErr = 9,
  UploadFileResult_ShiftServer = 10,
};

// The text the events carry for a result code ("" for the codes that are no
// error, "unkown" for a code outside the table).
const char* UploadErrorText(int32_t code);
// Codes from 4 up are errors (10, a server shift, is none).
inline bool IsUploadError(int32_t code) {
  return code >= UploadFileResult_NetErr && code != UploadFileResult_ShiftServer;
}

// The longest file name an event carries, in bytes.
inline constexpr size_t kUploadInfoNameBytes = 319;

// What the events tell of one file.
struct UploadFileInfo {
  std::string name;  // the path as the request gave it, at most 319 bytes
  int32_t taskid = 0;
  int64_t fileid = 0;
  int64_t filesize = 0;
  int64_t uploaded = 0;  // bytes the server holds
};

// The event functions of every task, called on the task's thread in the
// order: per file BeginFile, Work after each packet and once more, EndFile;
// then AllFinish. Each may be empty.
struct UploadEvents {
  // (taskid, 1, "", user_value, userdata, info)
  std::function<void(int32_t taskid, int32_t state, const std::string& text, int32_t user_value,
                     const std::string& userdata, const UploadFileInfo& info)>
      begin_file;
  // ok, or the text of the task's first error
  std::function<void(int32_t taskid, bool ok, const std::string& error, int32_t user_value,
                     const std::string& userdata, const UploadFileInfo& info)>
      end_file;
  std::function<void(int32_t taskid, int64_t filesize, int64_t uploaded, int32_t user_value,
                     const std::string& userdata, const std::string& filename)>
      work;
  // all files stored, the first error's text, every file in request order
  std::function<void(int32_t taskid, bool all_ok, const std::string& error, int32_t user_value,
                     const std::string& userdata, const std::vector<UploadFileInfo>& files)>
      all_finish;
};

}  // namespace wirra
