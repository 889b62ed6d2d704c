// CHttpDownloadTextTask: a text request (GET, or POST of a body) whose reply,
// of any HTTP status, reaches its finish callback; a transfer that fails in
// libcurl is retried under the manager's retry policy.
#pragma once

#include <string>

#include "net_layer/talvo/files/file_task_base.h"

namespace talvo {

class CHttpDownloadTextTask : public CFileTaskBase {
 public:
  void ExecuteTask() override;
  const char* GetTaskClassName() const override { return "CHttpDownloadTextTask"; }

 private:
  friend class CFileTaskManager;

  std::string m_url;
  std::string m_reply;
  std::string m_body;  // "" for GET, else the POST body
  FileTaskTextFinishProc m_finish = nullptr;
};

}  // namespace talvo
