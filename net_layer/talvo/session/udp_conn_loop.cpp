// The session loop: command queue with adaptive resends, replies handed to
// the dispatch tables, numbered pushes delivered in order, heartbeat, logout.
#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "common/secret_mask.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/files/file_task.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "platform/clock/clock.h"

namespace talvo {

namespace {

// Commands whose stub is a secret (the new password, a device token): the
// stub comes back to the host with the answer but never reaches a log line.
std::string LoggedStub(uint8_t group, uint8_t cmd, const char* stub) {
  // Only group 0 commands 82 and 131 count as secret here. For them the log gets
  // common::MaskedValue, built from the stub's length alone, so none of the stub's characters are
  // written. Every other stub is logged as given.
  const bool secret = group == 0 && (cmd == 82 || cmd == 131);
  return secret ? common::MaskedValue(std::strlen(NullToEmpty(stub))) : NullToEmpty(stub);
}

// Milliseconds until more than n have passed since start (0 once they have),
// as TickElapsed counts them.
uint32_t TicksUntilElapsed(uint32_t start, uint32_t n, uint32_t now) {
  // Unsigned subtraction keeps this right across a wrap of the tick counter. Example: start 1000,
  // n 500, now 1300 gives elapsed 300 and a result of 201; at now 1501 elapsed is 501, more than
  // 500, so the result is 0.
  const uint32_t elapsed = now - start;
  return elapsed > n ? 0 : n - elapsed + 1;
}

}  // namespace

// ---- Queueing ----

std::unique_ptr<TaskPack> CUdpSvrConn::MakeTaskPack(uint8_t group, uint8_t cmd, int64_t target,
                                                    uint8_t additional,
                                                    const TransmitHeader* header, const void* data,
                                                    uint32_t length, const char* stubinfo,
                                                    int32_t target_event) {
  // A null data pointer means an empty payload, whatever length is passed.
  if (data == nullptr) length = 0;
  // Summed in 64 bits so that a length near the 32-bit maximum plus the header cannot wrap below
  // the limits checked next.
  uint64_t total = uint64_t(length) + (header != nullptr ? sizeof(TransmitHeader) : 0);
  // With a header the data alone has its own cap, kMaxTaskDataBehindHeader. If either cap is
  // exceeded, the result is null and nothing is queued.
  if ((header != nullptr && length > kMaxTaskDataBehindHeader) || total > kMaxTaskPayload) {
    LogMessage("CUdpSvrConn::MakeTaskPack fail: data too big,  cmdgroup=%d cmd=%d target=%" PRId64
               " stubinfo=%s",
               group, cmd, target, LoggedStub(group, cmd, stubinfo).c_str());
    return nullptr;
  }
  auto task = std::make_unique<TaskPack>();
  task->param.commandgroup = group;
  task->param.cmd = cmd;
  task->param.target = target;
  task->param.additional = additional;
  task->target_event = target_event;
  // The stub is stored cut to kMaxStubInfo characters. It is later passed to the reply parsers in
  // OnReply and to the drop event in ClearAllTask.
  task->stubinfo = std::string(NullToEmpty(stubinfo)).substr(0, kMaxStubInfo);
  task->payload.resize(size_t(total));
  size_t at = 0;
  if (header != nullptr) {
    // The header is written first through TransmitHeaderToNetworkOrder, and the data bytes follow
    // directly after it.
    TransmitHeaderToNetworkOrder(*header, task->payload.data());
    at = sizeof(TransmitHeader);
  }
  if (length > 0) std::memcpy(task->payload.data() + at, data, length);
  return task;
}

// Always returns true. The log line is written before the lock is taken and masks secret stubs, as
// every log of a stub here does.
bool CUdpSvrConn::QueueTask(std::unique_ptr<TaskPack> task, const char* where) {
  LogMessage("m_tasks.push_back in %s cmd=%d  cmdgroup=%d target=%" PRId64
             " seq=%u targetevent=%d trynum=%d  stubinfo=%s",
             where, task->param.cmd, task->param.commandgroup, task->param.target, task->sequence,
             task->target_event, task->trynum,
             LoggedStub(task->param.commandgroup, task->param.cmd, task->stubinfo.c_str()).c_str());
  {
    CLogAutoLock hold(m_tasklock, "%s m_tasklock", where);
    // Ownership moves into the deque. The loop later sends only the front, so tasks go out one at
    // a time in queue order.
    m_tasks.push_back(std::move(task));
  }
  // The loop sends it at once rather than after its wait for the gate; on
  // the loop's own thread it comes to the queue by itself.
  if (!OnOwnThread()) Wake();
  return true;
}

// Refuses new work once the connection is marked to disconnect. A false return means nothing was
// queued.
bool CUdpSvrConn::AddTask(uint8_t group, uint8_t cmd, int64_t target, uint8_t additional,
                          const TransmitHeader* header, const void* data, uint32_t length,
                          const char* stubinfo, const char* caller, int32_t target_event,
                          const char* log_name) {
  if (ShouldDisconnect()) {
    LogMessage("%s cmd:%d  return fail because conn->ShouldDisconnect()==true caller=%s",
               log_name, cmd, NullToEmpty(caller));
    return false;
  }
  auto task = MakeTaskPack(group, cmd, target, additional, header, data, length, stubinfo,
                           target_event);
  if (!task) {
    LogMessage("CUdpSvrConn::AddTask Fail , MakeTaskPack fail cmd=%d  cmdgroup=%d target=%" PRId64
               " seq=%d targetevent=%d trynum=%d  stubinfo=%s",
               cmd, group, target, 0, target_event, 0, LoggedStub(group, cmd, stubinfo).c_str());
    return false;
  }
  return QueueTask(std::move(task), "CUdpSvrConn::AddTask");
}

bool CUdpSvrConn::AddTaskStrData(uint8_t group, uint8_t cmd, int64_t target, uint8_t additional,
                                 const TransmitHeader* header, const char* const* texts,
                                 int count, const char* stubinfo, const char* caller,
                                 int32_t target_event, const char* log_name) {
  // A negative count, or a positive count with no array, is treated as an empty list, which queues
  // the command with no payload.
  if (count < 0 || (count > 0 && texts == nullptr)) count = 0;
  uint32_t size = count > 0 ? GetStringListSize(texts, count) : 0;
  // The size is checked before writing, so the list always fits the stack buffer of
  // kMaxTaskStringList bytes below.
  if (size > kMaxTaskStringList) {
    LogMessage("CUdpSvrConn::AddTaskStrData fail,  str data is too long.  cmdgroup=%d cmd=%d ",
               group, cmd);
    return false;
  }
  uint8_t list[kMaxTaskStringList];
  uint32_t length = count > 0 ? WriteStringList(texts, count, list, sizeof list) : 0;
  return AddTask(group, cmd, target, additional, header, list, length, stubinfo, caller,
                 target_event, log_name);
}

// The pointer is used after the lock is released. In this file only RemoveFirstTask and
// ClearAllTask take tasks out, and both run on the loop's path, which is also where the head is
// used.
TaskPack* CUdpSvrConn::Head() {
  platform::MutexLock hold(m_tasklock);
  return m_tasks.empty() ? nullptr : m_tasks.front().get();
}

void CUdpSvrConn::RemoveFirstTask() {
  // The head is moved out under the lock and destroyed when this function returns, after the lock
  // has been released. An empty queue leaves nothing to do.
  std::unique_ptr<TaskPack> head;
  {
    CLogAutoLock hold(m_tasklock, "RemoveFirstTask m_tasklock");
    if (m_tasks.empty()) return;
    head = std::move(m_tasks.front());
    m_tasks.pop_front();
  }
  LogMessage("m_tasks.pop_front in CUdpSvrConn::RemoveFirstTask");
}

size_t CUdpSvrConn::QueuedTaskCount() {
  platform::MutexLock hold(m_tasklock);
  return m_tasks.size();
}

// ---- Sending ----

int CUdpSvrConn::PostCmdToGateWithData(uint32_t sequence, uint8_t attempt,
                                       const UdpPacketParam& param, const uint8_t* payload,
                                       uint32_t length) {
  // The packet is built from the user id, sequence, attempt number, param and payload with
  // m_cipher. An encoded length of zero or less is not sent and yields -1.
  uint8_t packet[kUdpPacketBufferSize];
  int encoded = EncodeUdpPacket(packet, sizeof packet, GetUserId(), sequence, attempt, param,
                                payload, int(length), m_cipher);
  int sent = encoded > 0 ? m_sock_for_gate.send(packet, encoded) : -1;
  LogMessage("CUdpSvrConn::PostCmdToGateWithData() %s userid=%" PRId64
             " seq=%u  cmd:%d  cmdgroup=%d  param->target=%" PRId64
             "  datalen=%u  sendlen=%d  client_os=%d",
             sent < encoded || encoded == 0 ? "Error" : "", GetUserId(), sequence, param.cmd,
             param.commandgroup, param.target, length, sent, 0);
  // Returns the socket's result. PlayUDPTasks ignores it and relies on the resend timer instead.
  return sent;
}

// Stop-and-wait: only the front task is ever in flight, and each call sends at most one packet. A
// task already sent waits m_send_udp_timeout from its last send before it goes again, and OnReply
// matches answers to it by its sequence.
void CUdpSvrConn::PlayUDPTasks() {
  for (;;) {
    if (!m_sock_for_gate.connected()) return;
    TaskPack* head = Head();
    if (head == nullptr) return;
    if (head->trynum > 0 && !TickElapsed(head->last_send, m_send_udp_timeout)) return;
    // At the retry limit the session ends, unless file downloads are running. In that case the
    // limit is raised by one, so resends are allowed one at a time while downloads last. Any
    // decoded packet in DoExecute restores the configured limit.
    if (head->trynum >= m_retry_limit.load()) {
      if (GetFileTaskManager()->HasRunningDownloads()) {
        LogMessage("CUdpSvrConn::PlayUDPTasks: trynum > %d, set status ConnStatusDisConnecting  ",
                   m_retry_limit.load());
        ++m_retry_limit;
      } else {
        SetStatus(ConnStatusDisConnect);
        LogMessage("CUdpSvrConn::PlayUDPTasks: trynum > %d, set status ConnStatusDisConnect  ",
                   m_retry_limit.load());
        return;
      }
    }
    // A peer-message task whose copy state is nonzero is dropped without another send, and the
    // next task is tried in the same call.
    if (head->p2p_taskid > 0 && P2pCopyState(*head) != 0) {
      LogMessage("CUdpSvrConn::PlayUDPTasks: p2p cmd has not sendding, remove the cmd and send "
                 "next, p2p_taskid=%u sequence=%u send times=%d",
                 head->p2p_taskid, head->sequence, P2pCopySends(*head));
      RemoveFirstTask();
      continue;
    }
    // The sequence is assigned once, on the first send, and kept for every resend, so an answer to
    // any copy matches the task. DoExecute starts the counter at 3, so the first task gets 4.
    if (head->sequence == 0) head->sequence = ++m_packet_sequence;
    head->param.sessionid = m_sessionid;
    head->param.result = 0;
    // The attempt count goes out in the packet. OnReply compares its low four bits to tell which
    // copy was answered.
    ++head->trynum;
    if (head->p2p_taskid > 0) OnP2pSent(*head);
    // HoldSelfSpeakEvents(true) is called before every send of group 0 command 33, resends
    // included.
    if (head->param.commandgroup == 0 && head->param.cmd == 33) HoldSelfSpeakEvents(true);
    PostCmdToGateWithData(head->sequence, uint8_t(head->trynum), head->param,
                          head->payload.data(), uint32_t(head->payload.size()));
    // last_send is taken after the send. It starts both the resend wait and the round-trip
    // measurement in SetUdpSendTimeOut.
    head->last_send = TickNow();
    // Each resend backs the timeout off: it grows by the increment, the increment doubles, and the
    // total is capped at resend_max_ms. Example with timeout 500, increment 250 and cap 4000: the
    // second send gives 750 (increment 500), the third 1250 (1000), the fourth 2250 (2000), and
    // the fifth 4000 instead of 4250.
    if (head->trynum > 1 && m_send_udp_timeout < m_timings.resend_max_ms) {
      m_send_udp_timeout += m_send_udp_timeout_increment;
      m_send_udp_timeout_increment *= 2;
      m_send_udp_timeout = std::min(m_send_udp_timeout, m_timings.resend_max_ms);
      LogMessage("CUdpSvrConn::PlayUDPTasks: set m_send_udp_timeout=%u  "
                 "m_send_udp_timeout_increment=%u  ",
                 m_send_udp_timeout, m_send_udp_timeout_increment);
    }
    // Returning after one send keeps a single command in flight. The next one goes out from
    // OnReply or from a later pass of the loop.
    return;
  }
}

void CUdpSvrConn::SetUdpSendTimeOut(uint32_t last_send) {
  // The round trip is measured from the answered send and capped at resend_max_ms; unsigned
  // subtraction keeps it right across a tick wrap.
  uint32_t rtt = std::min(TickNow() - last_send, m_timings.resend_max_ms);
  // Half the old timeout plus half the measured round trip, with a 20 percent margin. Example:
  // timeout 1000 and a round trip of 200 give (500 + 100) × 1.2 = 720.
  double timeout = (m_send_udp_timeout * 0.5 + rtt * 0.5) * 1.2;
  m_send_udp_timeout = std::min(uint32_t(timeout), m_timings.resend_max_ms);
  // The backoff step restarts at the new timeout, with a floor of 100 ms, so the next series of
  // resends grows from the measured value.
  m_send_udp_timeout_increment = std::max<uint32_t>(m_send_udp_timeout, 100);
  LogMessage("CUdpSvrConn::SetUdpSendTimeOut m_send_udp_timeout=%u  "
             "m_send_udp_timeout_increment=%u ",
             m_send_udp_timeout, m_send_udp_timeout_increment);
}

// ---- The loop ----

void CUdpSvrConn::LogQueueSizes(const char* step, const char* note, const char* tail) {
  // The peer-message lock is taken before m_tasklock. m_svr_packets is read under m_tasklock, the
  // same lock ClearAllSvrPacket uses for it.
  platform::MutexLock p2p(m_p2p_task_lock);  // host threads add peer messages
  CLogAutoLock hold(m_tasklock, "%s m_tasklock", step);
  LogMessage("CUdpSvrConn::%s%s userid=%" PRId64
             "  m_tasks.size()=%zu  m_svr_packets.size()=%zu m_p2p_tasks.size()=%zu "
             "m_p2p_rcv_pakets.size()=%zu%s",
             step, note, GetUserId(), m_tasks.size(), m_svr_packets.size(), m_p2p_tasks.size(),
             m_p2p_rcv_pakets.size(), tail);
}

void CUdpSvrConn::DoExecute() {
  LogQueueSizes("DoExecute", " started", "");
  // The timers, the resend timeout and its step, and the retry limit all restart from m_timings on
  // each run of the loop.
  m_last_heartbeat = m_last_check = TickNow();
  m_send_udp_timeout = m_timings.resend_start_ms;
  m_send_udp_timeout_increment = m_timings.resend_increment_ms;
  m_retry_limit = m_timings.retry_limit;
  // Task sequences and the expected push number restart with each session.
  m_packet_sequence = 3;
  m_svr_push_sequence = 0;
  // The push numbering starts again: pushes stored by a lost session are stale.
  m_svr_packets.clear();
  alignas(8) uint8_t buffer[kUdpPacketBufferSize];
  // The semaphore only ever signals a stop, so it is tested without waiting.
  while (!ShouldDisconnect() && GetStatus() == ConnStatusConnected && !m_semaphore.TryWait()) {
    // Waits no longer than the next timed step computed by NextWaitMs. A queued task or a stop
    // cuts the wait short through m_wake_fd.
    int received = m_sock_for_gate.receive(buffer, sizeof buffer, NextWaitMs(), m_wake_fd);
    // A socket closed by an error in send or receive ends the session.
    if (!m_sock_for_gate.connected()) {
      SetStatus(ConnStatusDisConnect);
      break;
    }
    // Only packets that decode with the session cipher count. Any such packet also resets a retry
    // limit that was raised during downloads.
    if (received > 0 && DecodeUdpPacket(buffer, received, m_cipher)) {
      m_retry_limit = m_timings.retry_limit;
      DoRemotePacket(buffer, received);
    }
    // Handling a packet can change the status (a forced offline, for one), so sending and the
    // periodic checks run only while still connected.
    if (GetStatus() == ConnStatusConnected) {
      PlayUDPTasks();
      // Push gaps and peer messages are rechecked every check_interval_ms.
      if (TickElapsed(m_last_check, m_timings.check_interval_ms)) {
        m_last_check = TickNow();
        CheckAndResendP2pTask();
        CheckLostSvrPushPacket();
      }
      if (TickElapsed(m_last_heartbeat, m_timings.heartbeat_ms)) SendHeatbeatCmd();
    }
    if (m_stop_flag.load()) {
      LogMessage("CUdpSvrConn::DoExecute  m_stop_flag be set, exit ...");
      break;
    }
  }
  // Queued tasks are dropped, with their drop events, before logout.
  ClearAllTask();
  // Logout is sent only when the loop ended while still connected. It is sent once with no answer
  // awaited, and the 10 ms pause comes before the status change and the socket close.
  if (GetStatus() == ConnStatusConnected) {
    SendLogOutCmd();
    platform::SleepMs(10);
    SetStatus(ConnStatusDisConnect);
  }
  m_sock_for_login.close();
  m_sock_for_gate.close();
  LogMessage("CUdpSvrConn::DoExecute exit ...");
}

// The loop sleeps until its next timed step: the resend of the command in
// flight, the push and peer-message checks while they have work, or the
// heartbeat; a queued command and a stop end the wait through m_wake_fd.
int CUdpSvrConn::NextWaitMs() {
  const uint32_t now = TickNow();
  uint32_t wait = m_timings.receive_wait_ms;
  // A head with trynum 0 was queued from the loop's own thread, which gets no Wake in QueueTask,
  // so a 1 ms wait lets the next pass send it.
  if (TaskPack* head = Head()) {
    // One that the loop queued itself has not been sent yet.
    if (head->trynum == 0) return 1;
    // Example: timeout 800 and a last send 300 ms ago cap the wait at 501 ms.
    wait = std::min(wait, TicksUntilElapsed(head->last_send, m_send_udp_timeout, now));
  }
  // The check timer only shortens the wait while a stored push or a pending peer message gives the
  // checks something to do.
  bool checks_have_work = !m_svr_packets.empty();
  if (!checks_have_work) {
    platform::MutexLock hold(m_p2p_task_lock);
    checks_have_work = !m_p2p_tasks.empty();
  }
  if (checks_have_work) {
    wait = std::min(wait, TicksUntilElapsed(m_last_check, m_timings.check_interval_ms, now));
  }
  // A heartbeat still queued holds the next one back until it is answered.
  if (!HeartbeatQueued()) {
    wait = std::min(wait, TicksUntilElapsed(m_last_heartbeat, m_timings.heartbeat_ms, now));
  }
  // The wait is kept between 1 ms and INT32_MAX so it fits the int the receive call takes.
  return int(std::clamp<uint32_t>(wait, 1, INT32_MAX));
}

void CUdpSvrConn::DoRemotePacket(uint8_t* buffer, int length) {
  UdpPacketHeader header;
  UdpPacketParam param;
  // The decoded packet holds a 16-byte header, then the param at offset 16 and the payload from
  // offset 32. Header and param are copied out with memcpy rather than read in place.
  std::memcpy(&header, buffer, sizeof header);
  std::memcpy(&param, buffer + 16, sizeof param);
  RemotePacket packet{&header, &param, buffer + 32, uint32_t(length - 32)};
  // A nonzero result marks an answer to one of our commands. Otherwise, a nonzero sequence marks a
  // numbered push, and a zero sequence is accepted only for the forced-offline notice.
  if (param.result != 0) {
    OnReply(packet);
  } else if (header.sequence != 0) {
    OnNumberedPush(packet);
  } else if (param.commandgroup == 0 && param.cmd == CMD_SC_FORCE_OFFLINE) {
    OnForceOffline(packet);
  } else {
    LogMessage("CUdpSvrConn::DoRemotePacket() Rcv cmd=%d,  pheader->sequence == 0", param.cmd);
  }
}

void CUdpSvrConn::OnReply(const RemotePacket& packet) {
  const UdpPacketHeader& header = *packet.header;
  const UdpPacketParam& param = *packet.param;
  TaskPack* head = Head();
  // An answer that arrives with nothing in flight is logged and dropped.
  if (head == nullptr) {
    LogMessage("CUdpSvrConn::DoRemotePacket() Error GetFirstTask==NULL  rcv: userid=%" PRId64
               " seq=%u  cmd:%d  cmdgroup=%d  param->target=%" PRId64 "  datalen=%u",
               header.userid, header.sequence, param.cmd, param.commandgroup, param.target,
               packet.length);
    return;
  }
  // Sequence, command and group must match the front task, and that task must already have been
  // sent. A late answer to a task already removed fails this check and leaves the current head to
  // its own timer.
  if (header.sequence != head->sequence || param.cmd != head->param.cmd ||
      param.commandgroup != head->param.commandgroup || head->trynum == 0) {
    LogMessage("CUdpSvrConn::DoRemotePacket() Error task->sequence=%u  task->param.command=%d  "
               "rcv: userid=%" PRId64 " seq=%u  cmd:%d  cmdgroup=%d  param->target=%" PRId64
               "  datalen=%u",
               head->sequence, head->param.cmd, header.userid, header.sequence, param.cmd,
               param.commandgroup, param.target, packet.length);
    return;
  }
  // Answers for another user id or another session id are dropped as well.
  if (header.userid != GetUserId() || param.sessionid != m_sessionid) {
    LogMessage("CUdpSvrConn::DoRemotePacket() Error m_userid=%" PRId64
               "  m_sessionidd=%u  rcv: userid=%" PRId64
               " seq=%u  cmd:%d  cmdgroup=%d  param->target=%" PRId64 "  datalen=%u",
               GetUserId(), m_sessionid, header.userid, header.sequence, param.cmd,
               param.commandgroup, param.target, packet.length);
    return;
  }
  // The round trip is sampled only when the answer carries the attempt number of the latest send
  // (low four bits), so an answer to an earlier copy cannot shrink the timeout. Example: the task
  // was sent with tries 1 and 2 and the answer is tagged 1, so no sample is taken.
  if ((header.tries_pad & 0x0F) == (head->trynum & 0x0F)) SetUdpSendTimeOut(head->last_send);
  // In a heartbeat answer, target is read as a push number. When it is ahead of
  // m_svr_push_sequence, AddSvrPacket with no packet marks the gap missing and asks for repushes.
  // Example: 5 delivered and target 8, so 6, 7 and 8 are queried.
  if (param.commandgroup == 0 && param.cmd == CMD_CS_HEARTBEAT) {
    if (param.target > int64_t(m_svr_push_sequence))
      AddSvrPacket(uint32_t(std::min<int64_t>(param.target, UINT32_MAX)), nullptr);
  } else {
    LogMessage("CUdpSvrConn::DoRemotePacket pheader->sequencee=%u  param->commandgroup=%d  "
               "param->cmd=%d  param->result=%d  ",
               header.sequence, param.commandgroup, param.cmd, param.result);
    // A peer-message task answered after more than one send is not parsed, but it is removed like
    // any other.
    if (head->p2p_taskid > 0 && P2pCopySends(*head) > 1) {
      LogMessage("CUdpSvrConn::DoRemotePacket pheader->sequencee=%u p2p_taskid=%u auto resend "
                 "p2p packet  ",
                 header.sequence, head->p2p_taskid);
    } else {
      PacketContext context{*this, header, param, packet.data, packet.length,
                            head->stubinfo.c_str(), head->param.target};
      // Group 0 answers go to ParseQueryResult and group 1 answers to
      // ParseClientQueryResultAndPost_Edu. Answers in any other group are not parsed but still end
      // the task.
      if (param.commandgroup == 0) ParseQueryResult(context);
      else if (param.commandgroup == 1) ParseClientQueryResultAndPost_Edu(context);
    }
  }
  // The matched task is removed and the next one sent at once, without waiting for the loop's next
  // pass.
  RemoveFirstTask();
  PlayUDPTasks();
}

void CUdpSvrConn::DispatchPush(const RemotePacket& packet) {
  // Only group 0 pushes for this user id reach ParseSvrCmd. The context carries an empty stub,
  // since no queued command belongs to a push.
  if (packet.param->commandgroup != 0) return;
  if (packet.header->userid != GetUserId()) {
    LogMessage("ParseSvrCmd: push cmd:%d for userid=%" PRId64 " dropped by userid=%" PRId64,
               packet.param->cmd, packet.header->userid, GetUserId());
    return;
  }
  PacketContext context{*this, *packet.header, *packet.param, packet.data, packet.length, ""};
  ParseSvrCmd(context);
}

void CUdpSvrConn::OnNumberedPush(const RemotePacket& packet) {
  const UdpPacketHeader& header = *packet.header;
  const UdpPacketParam& param = *packet.param;
  // Numbers at or below the last delivered one are duplicates or late repushes, and are dropped.
  if (header.sequence <= m_svr_push_sequence) {
    LogMessage("CUdpSvrConn::DoRemotePacket() pheader->sequence=%u  m_svr_push_sequence=%u  "
               "rcv: userid=%" PRId64 " seq=%u  cmd:%d  cmdgroup=%d  param->target=%" PRId64
               "  datalen=%u",
               header.sequence, m_svr_push_sequence, header.userid, header.sequence, param.cmd,
               param.commandgroup, param.target, packet.length);
    return;
  }
  // A lost notice marks an existing gap slot kLost, so ReleaseSvrPacket passes over that number
  // without dispatching it. If no slot exists for the number, nothing changes.
  if (param.commandgroup == 0 && param.cmd == CMD_SC_PUSH_LOST) {
    LostSvrPacket(header.sequence);
  } else {
    LogMessage("CUdpSvrConn::DoRemotePacket() Rcv Svr Push Packet  pheader->sequence=%u  "
               "m_svr_push_sequence=%u  rcv: userid=%" PRId64
               "  cmd:%d  cmdgroup=%d  param->target=%" PRId64 "  datalen=%u",
               header.sequence, m_svr_push_sequence, header.userid, param.cmd, param.commandgroup,
               param.target, packet.length);
    // Example with 5 delivered: push 7 is stored and 6 is queried. When 6 arrives it is dispatched
    // here, and ReleaseSvrPacket then dispatches the stored 7.
    bool in_order = header.sequence == m_svr_push_sequence + 1;
    if (in_order) {
      m_svr_push_sequence = header.sequence;
      m_svr_packets.erase(header.sequence);
      LogMessage("CUdpSvrConn::DoRemotePacket() set m_svr_push_sequence = %u",
                 m_svr_push_sequence);
    }
    // CheckHasRcvedP2pCmd runs for every new push, in order or not. A consumed push is never
    // dispatched; for a stored one the flag is kept so that ReleaseSvrPacket skips it too.
    bool consumed = CheckHasRcvedP2pCmd(packet);
    if (!in_order) {
      AddSvrPacket(header.sequence, &packet);
      auto it = m_svr_packets.find(header.sequence);
      if (it != m_svr_packets.end()) it->second.consumed = consumed;
    } else if (!consumed) {
      DispatchPush(packet);
    }
  }
  // Releases any stored pushes that have become contiguous, in number order; this also runs after
  // a lost notice.
  ReleaseSvrPacket();
}

void CUdpSvrConn::OnForceOffline(const RemotePacket& packet) {
  if (packet.header->userid != GetUserId()) {
    LogMessage("CMD_SC_FORCE_OFFLINE for userid=%" PRId64 " ignored by userid=%" PRId64,
               packet.header->userid, GetUserId());
    return;
  }
  StringListReader strings(packet.data, packet.length);
  std::string text = strings.Next(1366);
  // Reason 1 is reported as an ordinary disconnect with the login id. Any other reason is reported
  // as a forced offline with the reason and the message text.
  int64_t reason = packet.param->target;
  LogMessage("CMD_SC_FORCE_OFFLINE  NConnEvent_OnForceOffline reason=%" PRId64 ",  msg=%s ",
             reason, text.c_str());
  if (reason == 1) {
    SetStatus(ConnStatusDisConnect);
    PostEvent(NConnEvent_OnDisconnect, 0, 0, m_loginid.c_str());
  } else {
    SetStatus(ConnStatusForceOffline);
    PostEvent(NConnEvent_OnForceOffline, 0, reason, text.c_str());
  }
}

// ---- The push store ----

void CUdpSvrConn::AddSvrPacket(uint32_t sequence, const RemotePacket* packet) {
  LogMessage("CUdpSvrConn:::AddSvrPacket() sequence=%u m_svr_push_sequence=%u  cmd=%d ", sequence,
             m_svr_push_sequence, packet != nullptr ? packet->param->cmd : 0);
  uint32_t last = sequence;
  // Only kMaxStoredPushes numbers past the last delivered one are kept. A push beyond that is
  // dropped without being stored, while a heartbeat number beyond it only opens the gap up to the
  // end of the window.
  if (sequence - m_svr_push_sequence > kMaxStoredPushes) {
    LogMessage("CUdpSvrConn:::AddSvrPacket() sequence=%u beyond the %u pushes kept", sequence,
               kMaxStoredPushes);
    if (packet != nullptr) return;
    last = m_svr_push_sequence + kMaxStoredPushes;
  }
  const uint32_t now = TickNow();
  // Opens a slot for each number from the next expected one up to last. try_emplace leaves slots
  // that already exist, received or lost, as they are.
  for (uint32_t s = m_svr_push_sequence + 1; s != last + 1; ++s) {
    auto [it, made] = m_svr_packets.try_emplace(s);
    if (made) {
      it->second.sequence = s;
      it->second.status = SvrPacket::kMissing;
      it->second.query_time = now;
    }
  }
  if (packet != nullptr) {
    // The push is copied, payload included, so it outlives the receive buffer that the loop
    // reuses.
    SvrPacket& slot = m_svr_packets[sequence];
    slot.status = SvrPacket::kReceived;
    slot.header = *packet->header;
    slot.param = *packet->param;
    slot.data.assign(packet->data, packet->data + packet->length);
  }
  // Every slot still missing in the range is queried again and its timer restarted, including
  // slots opened by earlier calls. Example: 5 delivered and push 9 arrives, so slots 6 to 9 open,
  // 9 is filled, and 6, 7 and 8 are queried.
  for (auto& [s, slot] : m_svr_packets) {
    if (s > m_svr_push_sequence && s <= last && slot.status == SvrPacket::kMissing) {
      slot.query_time = now;
      QuerySvrRepush(s);
    }
  }
}

void CUdpSvrConn::LostSvrPacket(uint32_t sequence) {
  LogMessage("CUdpSvrConn:::LostSvrPacket() sequence=%u m_svr_push_sequence=%u ", sequence,
             m_svr_push_sequence);
  auto it = m_svr_packets.find(sequence);
  if (it != m_svr_packets.end()) it->second.status = SvrPacket::kLost;
}

void CUdpSvrConn::ReleaseSvrPacket() {
  for (;;) {
    auto it = m_svr_packets.find(m_svr_push_sequence + 1);
    // Stops at the first number that is absent or still missing. Received and lost slots both
    // advance the delivered number.
    if (it == m_svr_packets.end() || it->second.status == SvrPacket::kMissing) return;
    // The slot is moved out and erased before dispatch, so the store no longer holds the push
    // being handled.
    SvrPacket slot = std::move(it->second);
    m_svr_packets.erase(it);
    LogMessage("CUdpSvrConn:::ReleaseSvrPacket() sequence=%u m_svr_push_sequence=%u  "
               "svrpack->status=%u ",
               slot.sequence, m_svr_push_sequence, slot.status);
    ++m_svr_push_sequence;
    // Dispatch skips pushes consumed as peer messages, lost numbers and, when released from the
    // store, CMD_SC_TRANSMIT_RESPONSE.
    if (slot.status == SvrPacket::kReceived && !slot.consumed &&
        !(slot.param.commandgroup == 0 && slot.param.cmd == CMD_SC_TRANSMIT_RESPONSE)) {
      RemotePacket packet{&slot.header, &slot.param, slot.data.data(), uint32_t(slot.data.size())};
      DispatchPush(packet);
    }
  }
}

void CUdpSvrConn::CheckLostSvrPushPacket() {
  for (auto it = m_svr_packets.begin(); it != m_svr_packets.end();) {
    SvrPacket& slot = it->second;
    // Slots at or below the delivered number are erased. erase returns the next iterator, so the
    // loop goes on without skipping any slot.
    if (slot.sequence <= m_svr_push_sequence) {
      LogMessage("CUdpSvrConn::CheckLostSvrPushPacket: item->sequence=%u  m_svr_push_sequence=%u  "
                 "m_svr_packets.size=%zu ",
                 slot.sequence, m_svr_push_sequence, m_svr_packets.size());
      it = m_svr_packets.erase(it);
      continue;
    }
    // A missing number is queried again once repush_query_ms have passed since its last query.
    if (slot.status == SvrPacket::kMissing &&
        TickElapsed(slot.query_time, m_timings.repush_query_ms)) {
      LogMessage("CUdpSvrConn::CheckLostSvrPushPacket: QuerySvrRepush item->sequence=%u  "
                 "m_svr_push_sequence=%u  m_svr_packets.size=%zu ",
                 slot.sequence, m_svr_push_sequence, m_svr_packets.size());
      QuerySvrRepush(slot.sequence);
      slot.query_time = TickNow();
    }
    ++it;
  }
}

void CUdpSvrConn::QuerySvrRepush(uint32_t sequence) {
  LogMessage("CUdpSvrConn::QuerySvrRepush sequencee=%u", sequence);
  UdpPacketParam param{};
  param.target = sequence;
  param.sessionid = m_sessionid;
  param.cmd = CMD_CS_QUERY_REPUSH;
  // Sent directly with sequence 0 and attempt 0, outside the task queue, so PlayUDPTasks never
  // resends it. CheckLostSvrPushPacket repeats the query while the number stays missing.
  PostCmdToGateWithData(0, 0, param, nullptr, 0);
}

bool CUdpSvrConn::HeartbeatQueued() {
  platform::MutexLock hold(m_tasklock);
  for (const auto& task : m_tasks)
    if (task->param.commandgroup == 0 && task->param.cmd == CMD_CS_HEARTBEAT) return true;
  return false;
}

void CUdpSvrConn::SendHeatbeatCmd() {
  // At most one heartbeat is queued at a time.
  if (HeartbeatQueued()) return;
  LogMessage("CUdpSvrConn::SendHeatbeatCmd");
  // The timer restarts even if AddTask refuses the task.
  m_last_heartbeat = TickNow();
  // The heartbeat carries the last delivered push number in target.
  AddTask(0, CMD_CS_HEARTBEAT, int64_t(m_svr_push_sequence), 0, nullptr, nullptr, 0, "",
          "SendHeatbeatCmd", 0);
}

void CUdpSvrConn::SendLogOutCmd() {
  LogMessage("CUdpSvrConn::SendLogOutCmd");
  UdpPacketParam param{};
  param.sessionid = m_sessionid;
  param.cmd = CMD_CS_LOGOUT;
  // Logout bypasses the queue, which DoExecute has already emptied through ClearAllTask. It takes
  // a fresh sequence and attempt 0, and no answer is awaited.
  PostCmdToGateWithData(++m_packet_sequence, 0, param, nullptr, 0);
}

void CUdpSvrConn::ClearAllTask() {
  LogMessage("CUdpSvrConn:::ClearAllTask()");
  std::deque<std::unique_ptr<TaskPack>> dropped;
  {
    CLogAutoLock hold(m_tasklock, "ClearAllTask m_tasklock");
    // Swapping under the lock leaves m_tasks empty at once. The dropped tasks are logged and their
    // events posted without the lock held.
    dropped.swap(m_tasks);
    LogMessage("m_tasks.clear in CUdpSvrConn::ClearAllTask");
  }
  // The drop events go out once the lock is released.
  for (const auto& task : dropped) {
    LogMessage("CUdpSvrConn:::ClearAllTask() task cmd=%d  cmdgroup=%d target=%" PRId64
               " seq=%u targetevent=%d trynum=%d  stubinfo=%s",
               task->param.cmd, task->param.commandgroup, task->param.target, task->sequence,
               task->target_event, task->trynum,
               LoggedStub(task->param.commandgroup, task->param.cmd, task->stubinfo.c_str())
                   .c_str());
    // Only tasks with a positive target_event report the drop, with NCONN_CMDRESULT_TASK_DROPPED,
    // the task's target and its stub.
    if (task->target_event > 0)
      PostEvent(task->target_event, NCONN_CMDRESULT_TASK_DROPPED, task->param.target,
                task->stubinfo.c_str());
  }
  // Pending peer messages are dropped as well, under their own lock.
  CLogAutoLock hold(m_p2p_task_lock, "ClearAllTask m_p2p_task_lock");
  m_p2p_tasks.clear();
}

void CUdpSvrConn::ClearAllSvrPacket() {
  LogMessage("CUdpSvrConn:::ClearAllSvrPacket()");
  // m_svr_packets is guarded here by m_tasklock, as in LogQueueSizes.
  CLogAutoLock hold(m_tasklock, "ClearAllSvrPacket m_tasklock");
  m_svr_packets.clear();
}

}  // namespace talvo
