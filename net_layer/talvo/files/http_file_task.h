// CHttpDownloadFileTask: a file download through "<save path>.downloading",
// renamed onto the save path once complete; retried under the manager's
// retry policy, each later attempt continuing at the bytes written. A
// working file an earlier task left is resumed only while its kept
// validator names the server's file.
#pragma once

#include <string>

#include "net_layer/talvo/files/file_task_base.h"

namespace talvo {

class CHttpDownloadFileTask : public CFileTaskBase {
 public:
  void ExecuteTask() override;
  const char* GetTaskClassName() const override { return "CHttpDownloadFileTask"; }

 private:
  friend class CFileTaskManager;
  bool RunAttempt(platform::http::FileDownload& download, int attempt_index,
                  const platform::http::Options& options);

  std::string m_url;
  std::string m_save_path;
  FileTaskFileFinishProc m_finish = nullptr;
  FileTaskProgressProc m_progress = nullptr;
};

}  // namespace talvo
