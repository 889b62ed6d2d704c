// Peer file transfers: the process-wide list of the transfers this library
// knows, and the answer and start steps that the exports and the push
// handlers share. The library moves no file data: starting a send and
// accepting a file do nothing more.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "net_layer/talvo/talvo.h"
#include "platform/sync/mutex.h"

namespace talvo {

inline constexpr uint16_t kP2pOfferQuery = 305;    // TRANS_QUERY_TYPE_P2P_QEURY
inline constexpr uint16_t kP2pAcceptQuery = 306;   // TRANS_QUERY_TYPE_P2P_ACCEPT
inline constexpr uint16_t kP2pDetailsQuery = 307;  // the peer reports its details
inline constexpr uint16_t kP2pStopQuery = 308;     // TRANS_QUERY_TYPE_P2P_STOP

// One transfer.
struct P2pFile {
  int64_t owner = 0;
  int64_t peer = 0;
  // The peer's details, from the header of its message (307).
  std::string peer_name;
  std::string peer_face;
  int32_t peer_default_face = 0;
  std::string taskid;
  int32_t tasktype = 0;  // 1 a file, 2 a directory, 3 a file sent without asking
  bool sending = false;
  std::string path;
  int64_t total_size = 0;

  // The file or directory must exist; a directory's size is the sum of the
  // files of its tree.
  bool SetSendFile(int32_t type, const std::string& file);
  bool StartSend() { return false; }
  bool AcceptFile(const char*) { return false; }
};

// The transfers, oldest first. Callers hold Lock() around every call.
class P2pFileManager {
 public:
  // The transfer of (peer, taskid), appended when it is new.
  P2pFile& GetFile(int64_t owner, int64_t peer, const std::string& taskid) REQUIRES(m_lock);
  P2pFile* Find(int64_t peer, const std::string& taskid) REQUIRES(m_lock);
  void Remove(int64_t peer, const std::string& taskid) REQUIRES(m_lock);
  void RemoveOldest() REQUIRES(m_lock);
  platform::Mutex& Lock() RETURN_CAPABILITY(m_lock) { return m_lock; }

 private:
  platform::Mutex m_lock;
  std::list<P2pFile> m_files GUARDED_BY(m_lock);
};

P2pFileManager& GetP2pFileManager();

// A task id as the list keeps it (at most 99 characters).
std::string P2pTaskId(const char* taskid);

// Queues a signalling message to the peer (receiver and target), asking for
// an online response; true when it was queued.
bool SendP2pSignal(NConnHandle conn, int64_t peer, uint16_t querytype, const std::string& message,
                   const char* caller);

// The answer to a peer's offer: the oldest transfer is removed, the answer
// (306) goes to the peer, and an accepted transfer is kept and asked to
// accept into save_path. False when the handle names no session.
bool P2pAnswerFile(NConnHandle conn, int64_t peer, const std::string& taskid, bool accept,
                   int32_t tasktype, const char* save_path);

// The path of a file in the user's chat file folder ("<userid>/chatimg" below
// the user-data folder, created when missing), where the files sent without
// asking are kept. Only the last component of name is used; a name that is
// empty, "." or ".." gives false and "".
bool MakeChatImageFilePath(int64_t userid, const char* name, char* out, size_t out_size);

// True when the transfer of (peer, taskid) is known; it is then asked to
// start sending.
bool P2pStartSend(int64_t peer, const std::string& taskid);

}  // namespace talvo
