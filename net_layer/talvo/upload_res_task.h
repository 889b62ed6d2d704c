// Resource upload: the 640-byte upload file record, resource ids and their
// type prefixes, the 0xEE frames of the file server and CUploadResTask, the
// file task that uploads a list of files over one TCP connection.
//
// Frame: 0xEE, command, payload length (16-bit big-endian), payload.
// Commands: 1 begin a file, 2 data, 3 end of the last file, 5 end of a file
// with more to follow, 6 the same incomplete, 99 cancel (last, incomplete).
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "net_layer/talvo/file_task.h"
#include "net_layer/talvo/sockets.h"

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

// The head of one frame on the file-server connection (both directions);
// the payload follows it.
struct ResNetCmdFrame {
  uint8_t marker;     // 0xEE
  uint8_t command;    // ResNetCmd
  uint8_t length[2];  // payload length, big-endian
};
static_assert(sizeof(ResNetCmdFrame) == 4);

inline constexpr uint8_t kResNetMarker = 0xEE;
enum ResNetCmd : uint8_t {
  RESNETCMD_BEGIN = 1,
  RESNETCMD_DATA = 2,
  RESNETCMD_END_LAST = 3,
  RESNETCMD_END_MORE = 5,
  RESNETCMD_END_MORE_INCOMPLETE = 6,
  RESNETCMD_CANCEL = 99,
};
inline constexpr int kResDataChunk = 63484;
inline constexpr int kResReadBuffer = 2097152;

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
// Writes one frame; its length, or 0 when the buffer is too small or the
// payload longer than 65535 bytes. A null length (-1) sends the text with
// its terminating zero.
int MakeResNetCmdFrame(uint8_t command, const void* payload, int length, uint8_t* buffer,
                       int capacity);

class CUploadResTask : public CFileTaskBase {
 public:
  ~CUploadResTask() override;
  void ExecuteTask() override;
  const char* GetTaskClassName() const override { return "CUploadResTask"; }

  // Copies the records into the task's list; the number added (0 when the
  // last file's end has been decided or the task is stopped).
  int AddTask(const NConnUploadFileInfo* records, int count);
  bool CancelFile(uint32_t file_id);

 private:
  friend class CFileTaskManager;
  // Results of UploadAFile.
  enum { kUploaded = 1, kFailed = 2, kRefused = 3, kCancelled = 4, kCannotOpen = 5 };

  // The manager's low-speed time in ms (0: none): how long a reply or a
  // send may make no progress before the attempt fails.
  int SilenceLimitMs() const;
  bool MakeSocket();
  int UploadAFile(NConnUploadFileInfo* file);
  bool SendNetCmd_BeginAFile(NConnUploadFileInfo* file, std::string& reply);
  int32_t SendNetCmd_FileData(NConnUploadFileInfo* file, FILE* source, int32_t offset);
  bool SendNetCmd_EndAFile(NConnUploadFileInfo* file, bool complete);
  // -1 not connected, short send, or stopped; 0 receive error or closed
  // connection; else the frame length.
  int SendCmdAndWaitReply(const uint8_t* frame, int length, uint8_t* reply, int capacity,
                          const NConnUploadFileInfo* file);
  // The task's records laid end to end (has_next set), for the callbacks.
  std::vector<NConnUploadFileInfo> SnapshotRecords();

  std::mutex m_file_lock;
  std::list<NConnUploadFileInfo> m_files;
  std::list<NConnUploadFileInfo>::iterator m_current;
  bool m_no_more_files = false;
  std::string m_server;
  ClientTcpSocket m_socket;
  CFileTaskManager::UploadDoneProc m_done_proc = nullptr;
  CFileTaskManager::UploadFileProc m_file_begun = nullptr;
  CFileTaskManager::UploadFileProc m_file_ended = nullptr;
  CFileTaskManager::UploadProgressProc m_progress = nullptr;
};

}  // namespace talvo
