// Peer file transfer signalling: the offer, the answer and the stop travel
// as peer messages; the library keeps the list of the transfers it knows.
// It moves no file data: starting a send and accepting a file report
// failure.
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "common/random_text.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/requests/command_rows.h"
#include "net_layer/talvo/session/p2p_files.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "net_layer/talvo/talvo.h"
#include "platform/status/export_guard.h"
#include "platform/sync/mutex.h"

using namespace talvo;

extern "C" {

// Signals peer file transfers over the server session and records them in the shared
// P2pFileManager, whose Lock() guards every lookup, insert and removal. Sending checks the path
// against the task type, trims the oldest entries and finds the session. It then fills an empty
// task id with a GUID, registers the transfer, and sends an offer message carrying task id, type,
// file name and size. The bool-flag exports map a directory to type 2 and a file to type 1, then
// call the numbered variants. Accepting is forwarded to P2pAnswerFile. Stopping reads the stored
// type, drops the entry and sends a stop message.
TALVO_API bool NConnP2PSendFileToUser2(NConnHandle conn, int64_t peeruserid, int32_t tasktype,
                                       const char* path, char* taskid, int32_t taskid_size) {
  return platform::GuardExport(&LogText, "NConnP2PSendFileToUser2", bool(false), [&]() -> bool {
    const std::string file = NullToEmpty(path);
    LogMessage("NConnP2PSendFileToUser2 tasktype=%d  filename=%s taskid=%s sendtouser:%" PRId64,
               tasktype, file.c_str(), NullToEmpty(taskid), peeruserid);
    // These are the non-throwing filesystem overloads, so an error such as a missing path just
    // makes the check false.
    std::error_code error;
    // Types 1 and 3 need a regular file and type 2 a directory; any other type is refused before
    // anything is stored.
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
    // The task id buffer is required because an empty one is overwritten with a generated id
    // below.
    if (taskid == nullptr || taskid_size <= 0) return false;
    P2pFileManager& manager = GetP2pFileManager();
    {
      platform::MutexLock hold(manager.Lock());
      // Old entries are trimmed in their own lock scope, before the session lookup, so even a send
      // that then fails still trims.
      manager.RemoveOldest();
    }
    std::shared_ptr<CUdpSvrConn> session = FindSession(conn);
    if (!session) {
      LogMessage("NConnP2PSendFileToUser2  return false: server conn not exists filename=%s",
                 file.c_str());
      return false;
    }
    // An empty id gets a GUID. snprintf cuts it to taskid_size - 1 characters, so the caller sees
    // what was actually used.
    if (taskid[0] == '\0') {
      char guid[64];
      common::MakeGuidString(guid, sizeof guid);
      std::snprintf(taskid, size_t(taskid_size), "%s", guid);
    }
    const std::string id = P2pTaskId(taskid);
    int64_t size = 0;
    {
      platform::MutexLock hold(manager.Lock());
      P2pFile& transfer = manager.GetFile(session->GetUserId(), peeruserid, id);
      // If the file cannot be set up, the entry just created is removed again so no half-made
      // transfer stays listed.
      if (!transfer.SetSendFile(tasktype, file)) {
        LogMessage("NConnP2PSendFileToUser2  return false: SetSendFile fail,  filename=%s",
                   file.c_str());
        manager.Remove(peeruserid, id);
        return false;
      }
      // The size is copied out under the lock so the message can be built after the lock is
      // released.
      size = transfer.total_size;
    }
    // Only the last path component is sent, cut to 299 characters, and the whole message is
    // bounded by the 1024-byte buffer.
    const std::string name = std::filesystem::path(file).filename().string().substr(0, 299);
    char message[1024];
    std::snprintf(message, sizeof message,
                  "taskid='%s' tasktype='%d' filename=\"%s\" filesize='%" PRId64 "'", id.c_str(),
                  tasktype, name.c_str(), size);
    return SendP2pSignal(conn, peeruserid, kP2pOfferQuery, message, "NConnP2PSendFileToUser");
  });
}

TALVO_API bool NConnP2PSendFileToUser(NConnHandle conn, int64_t peeruserid, bool is_directory,
                                      const char* path, char* taskid, int32_t taskid_size) {
  return platform::GuardExport(&LogText, "NConnP2PSendFileToUser", bool(false), [&]() -> bool {
    // Clearing the caller's id forces the numbered variant to generate a fresh GUID every time.
    if (taskid != nullptr && taskid_size > 0) taskid[0] = '\0';
    return NConnP2PSendFileToUser2(conn, peeruserid, is_directory ? 2 : 1, path, taskid,
                                   taskid_size);
  });
}

TALVO_API bool NConnP2PAcceptFile2(NConnHandle conn, int64_t peeruserid, const char* taskid,
                                   bool accept, int32_t tasktype, const char* save_path) {
  return platform::GuardExport(&LogText, "NConnP2PAcceptFile2", bool(false), [&]() -> bool {
    return P2pAnswerFile(conn, peeruserid, P2pTaskId(taskid), accept, tasktype, save_path);
  });
}

TALVO_API bool NConnP2PAcceptFile(NConnHandle conn, int64_t peeruserid, const char* taskid,
                                  bool accept, bool is_directory, const char* save_path) {
  return platform::GuardExport(&LogText, "NConnP2PAcceptFile", bool(false), [&]() -> bool {
    return NConnP2PAcceptFile2(conn, peeruserid, taskid, accept, is_directory ? 2 : 1, save_path);
  });
}

// The connection is ignored; the transfer is found by peer and task id alone.
TALVO_API bool NConnP2PStartSend(NConnHandle, int64_t peeruserid, const char* taskid) {
  return platform::GuardExport(&LogText, "NConnP2PStartSend", bool(false), [&]() -> bool {
    return P2pStartSend(peeruserid, P2pTaskId(taskid));
  });
}

TALVO_API bool NConnP2PStop(NConnHandle conn, int64_t peeruserid, const char* taskid) {
  return platform::GuardExport(&LogText, "NConnP2PStop", bool(false), [&]() -> bool {
    const std::string id = P2pTaskId(taskid);
    LogMessage("NConnP2PStop  peeruserid:%" PRId64 "  taskid=%s", peeruserid, id.c_str());
    int32_t tasktype = 0;
    P2pFileManager& manager = GetP2pFileManager();
    {
      platform::MutexLock hold(manager.Lock());
      // An unknown transfer leaves tasktype 0, and the stop message is still sent to the peer.
      if (P2pFile* transfer = manager.Find(peeruserid, id)) tasktype = transfer->tasktype;
      manager.Remove(peeruserid, id);
      manager.RemoveOldest();
    }
    char message[400];
    std::snprintf(message, sizeof message, "taskid='%s' tasktype='%d'", id.c_str(), tasktype);
    return SendP2pSignal(conn, peeruserid, kP2pStopQuery, message, "NConnP2PStop");
  });
}

}  // extern "C"
