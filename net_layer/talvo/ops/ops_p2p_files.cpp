// Peer file transfer signalling: the offer, the answer and the stop travel
// as peer messages; the library keeps the list of the transfers it knows.
// It moves no file data: starting a send and accepting a file report
// failure.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "common/random_text.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"

using namespace talvo;

namespace {

constexpr uint16_t kOfferQuery = 305;   // TRANS_QUERY_TYPE_P2P_QEURY
constexpr uint16_t kAcceptQuery = 306;  // TRANS_QUERY_TYPE_P2P_ACCEPT
constexpr uint16_t kStopQuery = 308;    // TRANS_QUERY_TYPE_P2P_STOP

// One transfer.
struct P2pFile {
  int64_t owner = 0;
  int64_t peer = 0;
  std::string taskid;
  int32_t tasktype = 0;  // 1 a file, 2 a directory, 3 a file sent without asking
  bool sending = false;
  std::string path;
  int64_t total_size = 0;

  // The file or directory must exist; a directory's size is the sum of the
  // files of its tree.
  bool SetSendFile(int32_t type, const std::string& file) {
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
    total_size = int64_t(std::filesystem::file_size(file, error));
    return !error;
  }
  bool StartSend() { return false; }
  bool AcceptFile(const char*) { return false; }
};

// The process-wide list of transfers, oldest first.
class P2pFileManager {
 public:
  // The transfer of (peer, taskid), appended when it is new.
  P2pFile& GetFile(int64_t owner, int64_t peer, const std::string& taskid) {
    for (P2pFile& f : m_files)
      if (f.peer == peer && f.taskid == taskid) return f;
    P2pFile& added = m_files.emplace_back();
    added.owner = owner;
    added.peer = peer;
    added.taskid = taskid;
    return added;
  }
  P2pFile* Find(int64_t peer, const std::string& taskid) {
    for (P2pFile& f : m_files)
      if (f.peer == peer && f.taskid == taskid) return &f;
    return nullptr;
  }
  void Remove(int64_t peer, const std::string& taskid) {
    m_files.remove_if([&](const P2pFile& f) { return f.peer == peer && f.taskid == taskid; });
  }
  void RemoveOldest() {
    if (!m_files.empty()) m_files.pop_front();
  }
  std::mutex& Lock() { return m_lock; }

 private:
  std::mutex m_lock;
  std::list<P2pFile> m_files;
};

P2pFileManager& GetP2pFileManager() {
  static P2pFileManager* manager = new P2pFileManager;
  return *manager;
}

bool SendSignal(NConnHandle conn, int64_t peer, uint16_t querytype, const std::string& message,
                const char* caller) {
  bool queued = false;
  TransToUser(conn, peer, querytype, 0, peer, message.c_str(), kAnyOs, true, caller, 0, &queued);
  return queued;
}

}  // namespace

extern "C" {

TALVO_API bool NConnP2PSendFileToUser2(NConnHandle conn, int64_t peeruserid, int32_t tasktype,
                                       const char* path, char* taskid, int32_t taskid_size) {
  const std::string file = NullToEmpty(path);
  LogMessage("NConnP2PSendFileToUser2 tasktype=%d  filename=%s taskid=%s sendtouser:%" PRId64,
             tasktype, file.c_str(), NullToEmpty(taskid), peeruserid);
  std::error_code error;
  if (tasktype == 1 || tasktype == 3) {
    if (!std::filesystem::is_regular_file(file, error)) {
      LogMessage("NConnP2PSendFileToUser2   filename=%s not exist", file.c_str());
      return false;
    }
  } else if (tasktype == 2) {
    if (!std::filesystem::is_directory(file, error)) {
      LogMessage("NConnP2PSendFileToUser2   dirname=%s not exist", file.c_str());
      return false;
    }
  } else {
    LogMessage("NConnP2PSendFileToUser2   tasktype=%d not allow", tasktype);
    return false;
  }
  if (taskid == nullptr || taskid_size <= 0) return false;
  P2pFileManager& manager = GetP2pFileManager();
  {
    std::lock_guard<std::mutex> hold(manager.Lock());
    manager.RemoveOldest();
  }
  std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
  if (!session) {
    LogMessage("NConnP2PSendFileToUser2  return false: server conn not exists filename=%s",
               file.c_str());
    return false;
  }
  if (taskid[0] == '\0') {
    char guid[64];
    common::MakeGuidString(guid, sizeof guid);
    std::snprintf(taskid, size_t(taskid_size), "%s", guid);
  }
  const std::string id = std::string(taskid).substr(0, 99);
  int64_t size = 0;
  {
    std::lock_guard<std::mutex> hold(manager.Lock());
    P2pFile& transfer = manager.GetFile(session->GetUserId(), peeruserid, id);
    if (!transfer.SetSendFile(tasktype, file)) {
      LogMessage("NConnP2PSendFileToUser2  return false: SetSendFile fail,  filename=%s",
                 file.c_str());
      manager.Remove(peeruserid, id);
      return false;
    }
    size = transfer.total_size;
  }
  const std::string name =
      std::filesystem::path(file).filename().string().substr(0, 299);
  char message[1024];
  std::snprintf(message, sizeof message,
                "taskid='%s' tasktype='%d' filename=\"%s\" filesize='%" PRId64 "'", id.c_str(),
                tasktype, name.c_str(), size);
  return SendSignal(conn, peeruserid, kOfferQuery, message, "NConnP2PSendFileToUser");
}

TALVO_API bool NConnP2PSendFileToUser(NConnHandle conn, int64_t peeruserid, bool is_directory,
                                      const char* path, char* taskid, int32_t taskid_size) {
  if (taskid != nullptr && taskid_size > 0) taskid[0] = '\0';
  return NConnP2PSendFileToUser2(conn, peeruserid, is_directory ? 2 : 1, path, taskid,
                                 taskid_size);
}

TALVO_API bool NConnP2PAcceptFile2(NConnHandle conn, int64_t peeruserid, const char* taskid,
                                   bool accept, int32_t tasktype, const char* save_path) {
  const std::string id = std::string(NullToEmpty(taskid)).substr(0, 99);
  P2pFileManager& manager = GetP2pFileManager();
  {
    std::lock_guard<std::mutex> hold(manager.Lock());
    manager.RemoveOldest();
  }
  std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
  if (!session) return false;
  char message[400];
  std::snprintf(message, sizeof message, "taskid='%s' accept='%s' tasktype='%d'", id.c_str(),
                accept ? "true" : "false", tasktype);
  const bool queued = SendSignal(conn, peeruserid, kAcceptQuery, message, "NConnP2PAcceptFile");
  LogMessage("NConnP2PAcceptFile2  peeruserid:%" PRId64 "  %s", peeruserid, message);
  if (accept) {
    std::lock_guard<std::mutex> hold(manager.Lock());
    manager.GetFile(session->GetUserId(), peeruserid, id).AcceptFile(save_path);
  }
  return queued;
}

TALVO_API bool NConnP2PAcceptFile(NConnHandle conn, int64_t peeruserid, const char* taskid,
                                  bool accept, bool is_directory, const char* save_path) {
  return NConnP2PAcceptFile2(conn, peeruserid, taskid, accept, is_directory ? 2 : 1, save_path);
}

TALVO_API bool NConnP2PStartSend(NConnHandle, int64_t peeruserid, const char* taskid) {
  P2pFileManager& manager = GetP2pFileManager();
  std::lock_guard<std::mutex> hold(manager.Lock());
  P2pFile* transfer = manager.Find(peeruserid, std::string(NullToEmpty(taskid)).substr(0, 99));
  if (transfer == nullptr) return false;
  transfer->StartSend();
  return true;
}

TALVO_API bool NConnP2PStop(NConnHandle conn, int64_t peeruserid, const char* taskid) {
  const std::string id = std::string(NullToEmpty(taskid)).substr(0, 99);
  LogMessage("NConnP2PStop  peeruserid:%" PRId64 "  taskid=%s", peeruserid, id.c_str());
  int32_t tasktype = 0;
  P2pFileManager& manager = GetP2pFileManager();
  {
    std::lock_guard<std::mutex> hold(manager.Lock());
    if (P2pFile* transfer = manager.Find(peeruserid, id)) tasktype = transfer->tasktype;
    manager.Remove(peeruserid, id);
    manager.RemoveOldest();
  }
  char message[400];
  std::snprintf(message, sizeof message, "taskid='%s' tasktype='%d'", id.c_str(), tasktype);
  return SendSignal(conn, peeruserid, kStopQuery, message, "NConnP2PStop");
}

}  // extern "C"
