// Peer file transfers: the list and the shared steps.
#include "net_layer/talvo/session/p2p_files.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

// tasktype, sending and path are set before any check, so a failed call still leaves them changed.
// Type 2 means a directory; any other type is checked as a regular file.
bool P2pFile::SetSendFile(int32_t type, const std::string& file) {
  LogMessage(" P2pFile::SetSendFile  PeerID:%" PRId64 " filename:%s  tasktype:%d", peer,
             file.c_str(), type);
  tasktype = type;
  sending = true;
  path = file;
  std::error_code error;
  if (type == 2) {
    if (!std::filesystem::is_directory(file, error)) {
      LogMessage(" P2pFile::SetSendFile  return false: dir not exists");
      return false;
    }
    total_size = 0;
    // Directories that deny permission are skipped. Any other walk error ends the walk, and the
    // partial sum is kept with true. Files whose size cannot be read are left out of the sum.
    for (auto it = std::filesystem::recursive_directory_iterator(
             file, std::filesystem::directory_options::skip_permission_denied, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      std::error_code entry_error;
      if (it->is_regular_file(entry_error)) {
        const auto size = it->file_size(entry_error);
        if (!entry_error) total_size += int64_t(size);
      }
    }
    return true;
  }
  if (!std::filesystem::is_regular_file(file, error)) {
    LogMessage(" P2pFile::SetSendFile  return false: file not exists");
    return false;
  }
  // On error, std::filesystem::file_size returns its all-ones value, which becomes -1 here, and
  // the call returns false.
  total_size = int64_t(std::filesystem::file_size(file, error));
  return !error;
}

// The reference points into a std::list, so it stays valid across later appends, but not after
// Remove or RemoveOldest drops that element. owner is set only when the entry is created.
P2pFile& P2pFileManager::GetFile(int64_t owner, int64_t peer, const std::string& taskid) {
  if (P2pFile* known = Find(peer, taskid)) return *known;
  P2pFile& added = m_files.emplace_back();
  added.owner = owner;
  added.peer = peer;
  added.taskid = taskid;
  return added;
}

P2pFile* P2pFileManager::Find(int64_t peer, const std::string& taskid) {
  for (P2pFile& f : m_files)
    if (f.peer == peer && f.taskid == taskid) return &f;
  return nullptr;
}

void P2pFileManager::Remove(int64_t peer, const std::string& taskid) {
  m_files.remove_if([&](const P2pFile& f) { return f.peer == peer && f.taskid == taskid; });
}

void P2pFileManager::RemoveOldest() {
  if (!m_files.empty()) m_files.pop_front();
}

P2pFileManager& GetP2pFileManager() {
  // Allocated once and never freed, so the manager outlives static destruction.
  static P2pFileManager* manager = new P2pFileManager;
  return *manager;
}

std::string P2pTaskId(const char* taskid) {
  // A null taskid becomes "". The id is cut to 99 characters.
  return std::string(taskid != nullptr ? taskid : "").substr(0, 99);
}

bool SendP2pSignal(NConnHandle conn, int64_t peer, uint16_t querytype, const std::string& message,
                   const char* caller) {
  bool queued = false;
  // The peer is both receiver and target, with subtype 0 and target event 0. Only the queued flag
  // is returned; the task id is dropped.
  TransToUser(conn, peer, querytype, 0, peer, message.c_str(), kAnyOs, true, caller, 0, &queued);
  return queued;
}

bool P2pAnswerFile(NConnHandle conn, int64_t peer, const std::string& taskid, bool accept,
                   int32_t tasktype, const char* save_path) {
  P2pFileManager& manager = GetP2pFileManager();
  {
    platform::MutexLock hold(manager.Lock());
    // The oldest transfer is removed whichever transfer it is, before the answer is sent.
    manager.RemoveOldest();
  }
  int64_t owner = 0;
  {
    // The manager reference is released at the end of this block, before SendP2pSignal acquires it
    // again through TransToUser.
    ManagerRef conns = AcquireManager();
    std::shared_ptr<CUdpSvrConn> session =
        conns ? conns->FindUdpConn(static_cast<const void*>(conn)) : nullptr;
    if (!session) return false;
    owner = session->GetUserId();
  }
  char message[400];
  // snprintf cuts the message at 399 bytes.
  std::snprintf(message, sizeof message, "taskid='%s' accept='%s' tasktype='%d'", taskid.c_str(),
                accept ? "true" : "false", tasktype);
  const bool queued = SendP2pSignal(conn, peer, kP2pAcceptQuery, message, "NConnP2PAcceptFile");
  LogMessage("NConnP2PAcceptFile2  peeruserid:%" PRId64 "  %s", peer, message);
  // Only an accepted transfer is created or kept in the list.
  if (accept) {
    platform::MutexLock hold(manager.Lock());
    manager.GetFile(owner, peer, taskid).AcceptFile(save_path);
  }
  return queued;
}

// Example: name "a/b\\c.png" gives the file "c.png" and the path base + userid + "/chatimg/c.png".
// No separator is added between base and the user id. out is cut to out_size - 1 characters.
bool MakeChatImageFilePath(int64_t userid, const char* name, char* out, size_t out_size) {
  if (out != nullptr && out_size > 0) out[0] = '\0';
  std::string file = name != nullptr ? name : "";
  size_t slash = file.find_last_of("/\\");
  if (slash != std::string::npos) file = file.substr(slash + 1);
  if (file.empty() || file == "." || file == "..") {
    LogMessage("MakeChatImageFilePath: file name refused");
    return false;
  }
  const char* base = GetUserDataFolder();
  const std::string folder = std::string(base) + std::to_string(userid) + "/chatimg";
  // The folder is created only when missing. The result of creating it is not checked, and true is
  // returned either way.
  if (!IsDirectory(folder.c_str())) CreateFoldersBelow(folder.c_str(), base);
  const std::string path = folder + "/" + file;
  if (out != nullptr && out_size > 0) std::snprintf(out, out_size, "%s", path.c_str());
  return true;
}

bool P2pStartSend(int64_t peer, const std::string& taskid) {
  P2pFileManager& manager = GetP2pFileManager();
  platform::MutexLock hold(manager.Lock());
  P2pFile* transfer = manager.Find(peer, taskid);
  if (transfer == nullptr) return false;
  transfer->StartSend();
  return true;
}

}  // namespace talvo
