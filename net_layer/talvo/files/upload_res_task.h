// CUploadResTask: the file task that uploads a list of files, one after the
// other, over one TCP connection to the resource file server, with the 0xEE
// frames of res_net_frame.h. The upload file record and resource ids are in
// resource_ids.h.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/sockets.h"
#include "net_layer/talvo/files/file_task_base.h"
#include "net_layer/talvo/files/file_task_manager.h"
#include "net_layer/talvo/files/res_net_frame.h"
#include "platform/sync/mutex.h"

namespace talvo {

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

  // The list, the file being sent and the end of the list change together:
  // the host's threads add and cancel files while the task's thread sends.
  platform::Mutex m_file_lock;
  std::list<NConnUploadFileInfo> m_files GUARDED_BY(m_file_lock);
  std::list<NConnUploadFileInfo>::iterator m_current GUARDED_BY(m_file_lock) = m_files.end();
  bool m_no_more_files GUARDED_BY(m_file_lock) = false;
  std::string m_server;
  ClientTcpSocket m_socket;
  CFileTaskManager::UploadDoneProc m_done_proc = nullptr;
  CFileTaskManager::UploadFileProc m_file_begun = nullptr;
  CFileTaskManager::UploadFileProc m_file_ended = nullptr;
  CFileTaskManager::UploadProgressProc m_progress = nullptr;
};

}  // namespace talvo
