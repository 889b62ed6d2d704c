// talvo/session: the connection manager with its web configuration, and
// the session: login, loop, peer messages, the speak echo; p2p_files.h holds
// the list of peer file transfers. dispatch.h here names the entry points
// the loop hands matched packets to; their tables are in dispatch/. Uses
// core/, files/ and records/.
//
// CUdpSvrConn: one user's session with the platform. Its own thread logs in
// (two steps with the login server, one with the gate), runs the session
// loop on the gate socket (command queue with resends, numbered server
// pushes delivered in order, heartbeat, peer messages) and logs in again
// after a lost session. Host threads only queue commands and read a few
// login values.
//
// Ownership: the manager lists its sessions (shared pointers, so an export
// that found a session keeps it alive while it uses it), and the session's
// own thread holds it until its body has returned. The thread is started by
// Start and ended by RequestStop + Join; a session unlisted without a join
// (its first login failed, or it was destroyed from inside the host's
// callback) ends on its own, and its last holder frees it.
// Locks: m_p2p_task_lock is taken before m_tasklock; no host callback runs
// while either is held. What no lock guards belongs to the connection
// thread (the push store, the resend timing, the seen peer messages).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/secret_mask.h"
#include "net_layer/talvo/core/locks.h"
#include "net_layer/talvo/core/sockets.h"
#include "net_layer/talvo/core/timings.h"
#include "net_layer/talvo/core/udp_codec.h"
#include "net_layer/talvo/records/record_array.h"
#include "net_layer/talvo/talvo.h"
#include "platform/sync/mutex.h"
#include "platform/thread/owned_thread.h"

namespace talvo {

class CUdpSvrConnManager;

enum ConnStatus : int32_t {
  ConnStatusIdle = 1,
  ConnStatusLogin = 2,
  ConnStatusConnected = 5,
  ConnStatusForceOffline = 6,  // final: only 6 may replace it
  ConnStatusDisConnect = 7,
};

// Wire commands of the session itself (command group 0).
enum SessionCmd : uint8_t {
  CMD_CS_LOGIN_STEP1 = 3,
  CMD_CS_LOGIN_STEP2 = 4,
  CMD_CS_HEARTBEAT = 10,
  CMD_CS_CONNECT_GATE = 11,
  CMD_CS_LOGOUT = 12,
  CMD_CS_QUERY_REPUSH = 13,
  CMD_CS_SET_READY = 14,
  CMD_CS_TRANSMIT_RESPONSE = 156,
  CMD_SC_TRANSMIT_RESPONSE = 157,
  CMD_CS_TRANSMIT = 158,
  CMD_SC_TRANSMIT = 159,
  CMD_SC_FORCE_OFFLINE = 160,
  CMD_SC_PUSH_LOST = 199,
};

// Limits of one command: payload (header and data) and string lists.
inline constexpr uint32_t kMaxTaskPayload = 1360;
inline constexpr uint32_t kMaxTaskDataBehindHeader = 1272;
inline constexpr uint32_t kMaxTaskStringList = 1278;
inline constexpr int kMaxStubInfo = 1023;
// Early pushes kept while a gap is open; pushes further ahead are dropped
// (the heartbeat makes the server send them again).
inline constexpr uint32_t kMaxStoredPushes = 256;
// Relayed peer messages remembered for the duplicate test.
inline constexpr size_t kMaxSeenPeerMessages = 1024;

// One queued command.
struct TaskPack {
  uint32_t p2p_taskid = 0;  // peer messages that want an online response
  std::string task_guid;
  uint32_t p2p_state = 0;   // waiting copies: 0 waiting, 1 answered, 2 given up
  UdpPacketParam param{};
  uint32_t sequence = 0;    // 0 until the first send
  std::vector<uint8_t> payload;  // TransmitHeader (network order) + data
  std::string stubinfo;
  int32_t trynum = 0;
  uint32_t last_send = 0;   // tick of the last send (meaningful once trynum > 0)
  int32_t target_event = 0;
};

// One slot of the push store.
struct SvrPacket {
  enum Status : uint32_t { kReceived = 0, kMissing = 1, kLost = 2 };
  uint32_t sequence = 0;
  uint32_t status = kMissing;
  uint32_t query_time = 0;
  UdpPacketHeader header{};
  UdpPacketParam param{};
  std::vector<uint8_t> data;
  bool consumed = false;  // taken by the peer-message checks when it arrived
};

struct P2pRcvPacket {
  uint32_t p2p_taskid = 0;
  std::string task_guid;
  uint32_t receive_time = 0;
  int64_t sender = 0;
};

// One decoded datagram from the gate (host order); data = bytes after 32.
struct RemotePacket {
  const UdpPacketHeader* header;
  const UdpPacketParam* param;
  const uint8_t* data;
  uint32_t length;
};

class CUdpSvrConn : public std::enable_shared_from_this<CUdpSvrConn> {
 public:
  explicit CUdpSvrConn(CUdpSvrConnManager* owner);
  ~CUdpSvrConn();
  CUdpSvrConn(const CUdpSvrConn&) = delete;
  CUdpSvrConn& operator=(const CUdpSvrConn&) = delete;

  void StartLogin(const char* loginid, const char* credential, int32_t login_mode,
                  NConnPassProtectProc pass_protect);
  // Starts the thread; the session must be held by a shared pointer.
  bool Start();
  // Sets the stop flag and wakes the loop; the thread ends its step soon.
  void RequestStop();
  // Wakes the session loop (from another thread) to send what was queued.
  void Wake();
  // Waits for the thread (never from the thread itself).
  void Join();
  bool OnOwnThread() const;
  // The handle the host holds: unique for the life of the process, so a
  // stale handle never finds a later session at a reused address.
  NConnHandle Handle() const { return m_handle; }

  int64_t GetUserId() const { return m_userid.load(); }
  std::string GetSessionKey();
  std::string GetLoginId() const { return m_loginid; }
  NConnLoginInfo GetLoginInfo();
  int32_t GetStatus() const { return m_status.load(); }
  int32_t GetHostContext() const { return m_host_context.load(); }
  int32_t GetRetryLimit() const { return m_retry_limit.load(); }
  bool Connected() const { return GetStatus() == ConnStatusConnected; }
  bool ShouldDisconnect() const {
    return m_stop_flag.load() || GetStatus() == ConnStatusForceOffline;
  }
  void SetStatus(int32_t status);
  // Server time now as "%Y-%m-%d %H:%M:%S" and as seconds since 1970.
  std::string GetServerTimeText();
  int64_t GetServerTime();

  // Queueing (any thread). False when refused (too long, or the session is
  // ending). log_name heads the log lines ("NConnAddTask" for the export).
  bool AddTask(uint8_t group, uint8_t cmd, int64_t target, uint8_t additional,
               const TransmitHeader* header, const void* data, uint32_t length,
               const char* stubinfo, const char* caller, int32_t target_event,
               const char* log_name = "CUdpSvrConn::AddTask");
  bool AddTaskStrData(uint8_t group, uint8_t cmd, int64_t target, uint8_t additional,
                      const TransmitHeader* header, const char* const* texts, int count,
                      const char* stubinfo, const char* caller, int32_t target_event,
                      const char* log_name = "CUdpSvrConn::AddTaskStrData");
  // Peer message; the p2p task id (0: no response asked for, or refused).
  uint32_t AddP2PTask(int64_t receiver, uint16_t querytype, int64_t target, uint8_t subtype,
                      int32_t peer_os, const char* message, const char* stubinfo,
                      bool need_online_response, int32_t target_event, bool* queued);
  TransmitHeader MakeTransmitHeader(uint16_t querytype, int64_t target);

  // Posts an event with this session's host context and userid. A session of
  // a retired manager posts nothing.
  void PostEvent(int32_t event, int32_t result, int64_t target, const char* msg,
                 const void* data = nullptr, int32_t count = 0, int32_t length = 0);

  // The user's own name, face and default face (peer-message headers); a
  // negative default face keeps the current one.
  void SetOwnName(const char* name);
  void SetOwnFace(const char* face, int32_t default_face);
  struct OwnUser {
    std::string name;
    std::string face;
    int32_t default_face = 0;
  };
  OwnUser GetOwnUser();

  // The hold of the user's own channel speak echo (connection thread only):
  // from the sending of a channel speak until its result is handled, the
  // server's copy of the user's own speak is held back (the newest one) and
  // posted after the result. Turning the hold off posts the held event.
  void HoldSelfSpeakEvents(bool hold);
  void PostChannelSpeakEvent(int32_t event, const NConnChannelSpeakBrief& brief);
  void PostSpeakEvent(int32_t event, const NConnSpeakInfo& speak);

  DownloadCaches& Caches() { return m_caches; }
  CRecordArray<NConnSpeakInfo>& MailArray() { return m_mail; }

  // Test and benchmark view of the queue and of the push store.
  size_t QueuedTaskCount();
  size_t StoredPushCount() const { return m_svr_packets.size(); }
  // One decoded datagram from the gate (host order), as the session loop
  // hands it on: a reply, a numbered push or an unnumbered push.
  void DoRemotePacket(uint8_t* packet, int length);

 private:
  // Thread body and login (udp_conn.cpp, udp_conn_login.cpp).
  void ThreadMain();
  void Run();
  bool WaitForWebConfig();
  void SleepUnlessStopped(uint32_t ms);
  bool TryConnectToLoginSvr();
  int DoLogin();
  int LoginStep1(std::string& challenge);
  int LoginStep2(const std::string& answer);
  int ConnectGate();
  // Sends one login packet up to tries times; the length of the first answer
  // that decodes and fits (reply holds it), or 0.
  template <typename Fits>
  int LoginExchange(ClientUdpSocket& sock, uint32_t sequence, uint8_t cmd, int tries,
                    int64_t target, const std::vector<std::string>& strings, uint8_t* reply,
                    Fits fits);
  bool Probe(ClientUdpSocket& sock, const char* hosts, uint8_t* reply, int* length);

  // Session loop (udp_conn_loop.cpp).
  void DoExecute();
  // Logs "CUdpSvrConn::<step><note> userid=..." with the sizes of the
  // queues (under the task lock, labelled with step) and tail.
  void LogQueueSizes(const char* step, const char* note, const char* tail);
  void PlayUDPTasks();
  void SetUdpSendTimeOut(uint32_t last_send);
  void OnReply(const RemotePacket& packet);
  void OnNumberedPush(const RemotePacket& packet);
  void OnForceOffline(const RemotePacket& packet);
  void DispatchPush(const RemotePacket& packet);
  void AddSvrPacket(uint32_t sequence, const RemotePacket* packet);
  void LostSvrPacket(uint32_t sequence);
  void ReleaseSvrPacket();
  void CheckLostSvrPushPacket();
  void QuerySvrRepush(uint32_t sequence);
  void SendHeatbeatCmd();
  bool HeartbeatQueued();
  // How long the loop may wait for the gate before its next timed step.
  int NextWaitMs();
  void SendLogOutCmd();
  void ClearAllTask();
  void ClearAllSvrPacket();
  int PostCmdToGateWithData(uint32_t sequence, uint8_t attempt, const UdpPacketParam& param,
                            const uint8_t* payload, uint32_t length);
  std::unique_ptr<TaskPack> MakeTaskPack(uint8_t group, uint8_t cmd, int64_t target,
                                         uint8_t additional, const TransmitHeader* header,
                                         const void* data, uint32_t length, const char* stubinfo,
                                         int32_t target_event);
  bool QueueTask(std::unique_ptr<TaskPack> task, const char* where);
  TaskPack* Head();
  void RemoveFirstTask();

  // Peer messages (p2p.cpp).
  void CheckAndResendP2pTask();
  bool CheckHasRcvedP2pCmd(const RemotePacket& packet);
  // The waiting copy's state (-1 when there is none); a send updates it.
  int P2pCopyState(const TaskPack& task);
  void OnP2pSent(const TaskPack& task);
  int32_t P2pCopySends(const TaskPack& task);
  bool HasP2pTaskQueued(uint32_t p2p_taskid, const std::string& guid);

  CUdpSvrConnManager* m_owner;
  NConnHandle m_handle;
  SessionTimings m_timings;
  DownloadCaches m_caches;
  CRecordArray<NConnSpeakInfo> m_mail{100};
  std::atomic<int32_t> m_host_context{0};
  platform::OwnedThread m_thread;
  ClientUdpSocket m_sock_for_login;
  ClientUdpSocket m_sock_for_gate;
  std::atomic<int32_t> m_status{ConnStatusIdle};
  std::atomic<bool> m_stop_flag{false};
  CSemaphore m_semaphore{0};
  uint32_t m_p2p_task_counter GUARDED_BY(m_p2p_task_lock) = 0;
  bool m_start_flag = false;
  std::string m_loginid;
  std::string m_credential;
  int32_t m_login_mode = 1;
  NConnPassProtectProc m_pass_protect = nullptr;
  std::atomic<int64_t> m_userid{0};
  std::string m_client_key;
  UdpCipherKey m_cipher;  // the schedules of m_client_key
  // The client key, the credential and the session key are masked in every
  // log line while the connection lives.
  common::LiveSecretValue m_masked_client_key;
  common::LiveSecretValue m_masked_credential;
  common::LiveSecretValue m_masked_session_key;
  // Ends the session loop's wait for the gate: a queued command or a stop
  // (an eventfd; -1 when none could be made, the wait then runs out).
  int m_wake_fd = -1;
  uint32_t m_sessionid = 0;

  // Values host threads read: the session key, the login record, own user,
  // server time base (the two times change together).
  platform::Mutex m_info_lock;
  std::string m_session_key GUARDED_BY(m_info_lock);
  NConnLoginInfo m_login_info GUARDED_BY(m_info_lock){};
  std::string m_error_text GUARDED_BY(m_info_lock);
  std::string m_own_face GUARDED_BY(m_info_lock);
  int32_t m_own_default_face GUARDED_BY(m_info_lock) = 0;
  std::string m_own_name GUARDED_BY(m_info_lock);
  int64_t m_begin_time_svr GUARDED_BY(m_info_lock) = 0;
  int64_t m_begin_time_local GUARDED_BY(m_info_lock) = 0;

  // Queue and pushes. The connection thread alone takes tasks off the
  // queue, so the head stays valid on it without the lock.
  platform::Mutex m_p2p_task_lock;
  platform::Mutex m_tasklock ACQUIRED_AFTER(m_p2p_task_lock);
  std::deque<std::unique_ptr<TaskPack>> m_tasks GUARDED_BY(m_tasklock);
  std::vector<std::unique_ptr<TaskPack>> m_p2p_tasks GUARDED_BY(m_p2p_task_lock);
  std::deque<P2pRcvPacket> m_p2p_rcv_pakets;
  uint32_t m_packet_sequence = 3;
  uint32_t m_svr_push_sequence = 0;
  std::map<uint32_t, SvrPacket> m_svr_packets;
  uint32_t m_last_heartbeat = 0;
  uint32_t m_last_check = 0;
  uint32_t m_send_udp_timeout = 3000;
  uint32_t m_send_udp_timeout_increment = 1000;
  std::atomic<int32_t> m_retry_limit{15};

  // The own speak echo held back (speak_echo.cpp).
  struct HeldSpeak {
    bool hold = false;
    int kind = 0;  // 0 nothing, 1 channel speak brief, 2 speak record
    int32_t event = 0;
    NConnChannelSpeakBrief brief{};
    NConnSpeakInfo speak{};
  };
  HeldSpeak m_held_speak;
  // True when the hold is on and sender is the user: the event is held as
  // kind (the caller keeps the record).
  bool HoldsOwnSpeak(int64_t sender, int kind, int32_t event, const char* caller);
};

// The peer_os of a peer message that the receiver takes on any system.
inline constexpr int32_t kAnyOs = 99;

// The one entry of the peer-message operations: queues a peer message on
// the session of that handle. The p2p task id when a response was asked for,
// else 0; *queued tells whether it was queued at all.
uint32_t TransToUser(NConnHandle conn, int64_t receiver, uint16_t querytype, uint8_t subtype,
                     int64_t target, const char* message, int32_t peer_os,
                     bool need_online_response, const char* caller, int32_t target_event,
                     bool* queued = nullptr);

}  // namespace talvo
