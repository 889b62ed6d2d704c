// Peer messages: sending with a waiting copy that is resent until the
// receiver's library acknowledges it, the acknowledgement of relayed
// messages, and the duplicate test.
#include <cinttypes>
#include <cstring>

#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/dispatch.h"
#include "net_layer/talvo/session/udp_conn.h"
#include "platform/clock/clock.h"

namespace talvo {

namespace {

// Turns null into "" so logging and string lists never receive a null pointer.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

// A copy matches only when both the counter id and the guid agree. Ids alone can recur once the
// counter wraps.
bool SameTask(const TaskPack& copy, uint32_t p2p_taskid, const std::string& guid) {
  return copy.p2p_taskid == p2p_taskid && copy.task_guid == guid;
}

// Reads payload bytes 20 and 21 as a big-endian 16-bit value; for example 0x01 0x02 gives 258. A
// payload shorter than the transmit header gives 0.
uint16_t QueryTypeOf(const TaskPack& task) {
  if (task.payload.size() < kTransmitHeaderSize) return 0;
  return uint16_t((task.payload[20] << 8) | task.payload[21]);
}

}  // namespace

// The own name and face are read under m_info_lock and cut by snprintf to the header's field
// sizes, so host threads can change them concurrently.
TransmitHeader CUdpSvrConn::MakeTransmitHeader(uint16_t querytype, int64_t target) {
  TransmitHeader header{};
  header.sender = GetUserId();
  header.target = target;
  header.querytype = querytype;
  header.sendtime = uint32_t(platform::UnixTimeNow());
  platform::MutexLock hold(m_info_lock);
  header.defaultface = uint16_t(m_own_default_face);
  std::snprintf(header.sendername, sizeof header.sendername, "%s", m_own_name.c_str());
  std::snprintf(header.senderface, sizeof header.senderface, "%s", m_own_face.c_str());
  return header;
}

// A return of 0 does not mean failure. Without need_online_response the id stays 0 even when the
// task is queued; *queued tells whether it was.
uint32_t CUdpSvrConn::AddP2PTask(int64_t receiver, uint16_t querytype, int64_t target,
                                 uint8_t subtype, int32_t peer_os, const char* message,
                                 const char* stubinfo, bool need_online_response,
                                 int32_t target_event, bool* queued) {
  if (queued != nullptr) *queued = false;
  LogMessage("CUdpSvrConn::AddP2PTask: querytyppe=%d  target=%" PRId64
             " msg=%s  need_online_response=%s",
             querytype, target, Text(message), need_online_response ? "true" : "false");
  if (ShouldDisconnect()) return 0;
  uint32_t p2p_taskid = 0;
  std::string guid;
  if (need_online_response) {
    CLogAutoLock hold(m_p2p_task_lock, "AddP2PTask m_p2p_task_lock");
    p2p_taskid = m_p2p_task_counter++;
    // Skips 0 on wrap, because a receiver treats p2p_taskid 0 as "no acknowledgement wanted".
    if (m_p2p_task_counter == 0) m_p2p_task_counter = 1;
    char text[40] = {};
    // Writes 38 characters into a 40-byte buffer.
    common::MakeGuidString(text, 38);
    guid = text;
  }
  TransmitHeader header = MakeTransmitHeader(querytype, target);
  header.p2p_taskid = p2p_taskid;
  header.peer_os = uint32_t(peer_os);
  // The string list is the message, then the guid. The guid is empty when no response is wanted.
  const char* texts[] = {Text(message), guid.c_str()};
  uint8_t list[kUdpStringListBufferSize];
  uint32_t length = 0;
  // When the list does not fit the buffer, length stays 0 and the task is built with no string
  // list.
  if (GetStringListSize(texts, 2) <= sizeof list)
    length = WriteStringList(texts, 2, list, sizeof list);
  auto task = MakeTaskPack(0, CMD_CS_TRANSMIT, receiver, subtype, &header, list, length, stubinfo,
                           target_event);
  if (!task) return 0;
  task->p2p_taskid = p2p_taskid;
  task->task_guid = guid;
  if (need_online_response) {
    // The copy is there before the message can be sent.
    auto copy = std::make_unique<TaskPack>(*task);
    CLogAutoLock hold(m_p2p_task_lock, "AddP2PTask m_p2p_task_lock");
    m_p2p_tasks.push_back(std::move(copy));
  }
  QueueTask(std::move(task), "CUdpSvrConn::AddP2PTask");
  if (queued != nullptr) *queued = true;
  if (need_online_response)
    LogMessage("CUdpSvrConn::AddP2PTask: taskid=%u sendto=%" PRId64, p2p_taskid, receiver);
  return p2p_taskid;
}

// Returns -1 when no copy exists. In this code 0 means waiting, 1 means acknowledged (set by
// CheckHasRcvedP2pCmd) and 2 means given up (set by CheckAndResendP2pTask).
int CUdpSvrConn::P2pCopyState(const TaskPack& task) {
  platform::MutexLock hold(m_p2p_task_lock);
  for (const auto& copy : m_p2p_tasks)
    if (SameTask(*copy, task.p2p_taskid, task.task_guid)) return int(copy->p2p_state);
  return -1;
}

int32_t CUdpSvrConn::P2pCopySends(const TaskPack& task) {
  platform::MutexLock hold(m_p2p_task_lock);
  for (const auto& copy : m_p2p_tasks)
    if (SameTask(*copy, task.p2p_taskid, task.task_guid)) return copy->trynum;
  return 0;
}

void CUdpSvrConn::OnP2pSent(const TaskPack& task) {
  platform::MutexLock hold(m_p2p_task_lock);
  for (auto& copy : m_p2p_tasks) {
    if (!SameTask(*copy, task.p2p_taskid, task.task_guid)) continue;
    // A send counts only when its sequence differs from the one last recorded, so a repeated call
    // for the same sequence changes nothing.
    if (copy->sequence != task.sequence) {
      copy->last_send = TickNow();
      ++copy->trynum;
      copy->sequence = task.sequence;
      LogMessage("CUdpSvrConn::PlayUDPTasks: resend p2p cmd, p2p_taskid=%u sequence=%u send "
                 "times=%d",
                 copy->p2p_taskid, copy->sequence, copy->trynum);
    }
    return;
  }
}

// Takes m_tasklock. CheckAndResendP2pTask calls this while holding m_p2p_task_lock, so the lock
// order is m_p2p_task_lock, then m_tasklock.
bool CUdpSvrConn::HasP2pTaskQueued(uint32_t p2p_taskid, const std::string& guid) {
  platform::MutexLock hold(m_tasklock);
  for (const auto& task : m_tasks)
    if (SameTask(*task, p2p_taskid, guid)) return true;
  return false;
}

void CUdpSvrConn::CheckAndResendP2pTask() {
  struct NoReply {
    int64_t receiver;
    uint16_t querytype;
    uint8_t subtype;
    uint32_t p2p_taskid;
  };
  std::vector<NoReply> given_up;
  {
    CLogAutoLock hold(m_p2p_task_lock, "CheckAndResendP2pTask m_p2p_task_lock");
    for (auto& copy : m_p2p_tasks) {
      if (copy->p2p_state != 0 || copy->trynum <= 0) continue;
      // The wait grows with each send: trynum × p2p_resend_unit_ms. With a 1000 ms unit, a copy
      // sent 3 times waits 3000 ms.
      if (!TickElapsed(copy->last_send, uint32_t(copy->trynum) * m_timings.p2p_resend_unit_ms))
        continue;
      // Once a sixth send's wait has passed, the copy is given up. Its event is posted later,
      // after the lock is released.
      if (copy->trynum > 5) {
        copy->p2p_state = 2;
        given_up.push_back(
            {copy->param.target, QueryTypeOf(*copy), copy->param.additional, copy->p2p_taskid});
        continue;
      }
      // No new send while an earlier one for this task is still queued, so two sends never wait
      // together.
      if (HasP2pTaskQueued(copy->p2p_taskid, copy->task_guid)) continue;
      // The queued send starts with fresh counters. The copy's own trynum grows only when
      // OnP2pSent sees a new sequence.
      auto fresh = std::make_unique<TaskPack>(*copy);
      fresh->trynum = 0;
      fresh->last_send = 0;
      fresh->sequence = 0;
      fresh->p2p_state = 0;
      LogMessage("m_tasks.push_back in CUdpSvrConn::CheckAndResendP2pTask cmd=%d  cmdgroup=%d "
                 "target=%" PRId64 " seq=%u targetevent=%d trynum=%d  stubinfo=%s",
                 fresh->param.cmd, fresh->param.commandgroup, fresh->param.target,
                 fresh->sequence, fresh->target_event, fresh->trynum, fresh->stubinfo.c_str());
      platform::MutexLock queue(m_tasklock);
      m_tasks.push_back(std::move(fresh));
    }
    // Answered and given-up copies are no longer needed once no send of
    // them is queued (a queued send without a copy is dropped).
    std::erase_if(m_p2p_tasks, [this](const std::unique_ptr<TaskPack>& copy) {
      return copy->p2p_state != 0 && !HasP2pTaskQueued(copy->p2p_taskid, copy->task_guid);
    });
  }
  // Events are posted after m_p2p_task_lock is released, so no lock is held while posting.
  for (const NoReply& item : given_up) {
    const char* name = TransmitQueryTypeName(item.querytype, item.subtype);
    LogMessage("CUdpSvrConn::CheckAndResendP2pTask: ransmit no reply  querytype=%s  "
               "p2p_taskid=%u sendto=%" PRId64,
               name, item.p2p_taskid, item.receiver);
    PostEvent(NConnEvent_OnTransmitNoReply, 0, item.receiver, *name != '\0' ? name : nullptr);
  }
}

// Returns true when the packet is consumed here: an acknowledgement, or a transmit already seen.
// Other packets, and first-time transmits, return false and go on to normal handling.
bool CUdpSvrConn::CheckHasRcvedP2pCmd(const RemotePacket& packet) {
  const UdpPacketParam& param = *packet.param;
  if (param.commandgroup != 0) return false;
  if (param.cmd == CMD_SC_TRANSMIT_RESPONSE) {
    StringListReader strings(packet.data, packet.length);
    // The id is read as at most 29 characters and the guid as at most 39.
    std::string id = strings.Next(29);
    std::string guid = strings.Next(39);
    LogMessage("CUdpSvrConn::CheckHasRcvedP2pCmd CMD_SC_TRANSMIT_RESPONSE sequence=%u  taskid=%s "
               "task_guid=%s ",
               packet.header->sequence, id.c_str(), guid.c_str());
    CLogAutoLock hold(m_p2p_task_lock, "CheckHasRcvedP2pCmd m_p2p_task_lock");
    for (auto& copy : m_p2p_tasks)
      if (SameTask(*copy, TextToUint(id.c_str()), guid) && copy->p2p_state == 0)
        copy->p2p_state = 1;
    return true;
  }
  if (param.cmd != CMD_SC_TRANSMIT) return false;
  TransmitHeader header;
  if (!TransmitHeaderToHostOrder(packet.data, packet.length, &header)) return false;
  // A taskid of 0 means the sender wants no acknowledgement, so there is no duplicate test either.
  if (header.p2p_taskid == 0) return false;
  const int64_t sender = header.sender;
  StringListReader strings(packet.data + kTransmitHeaderSize,
                           packet.length - uint32_t(kTransmitHeaderSize));
  std::string guid;
  // Skips the message text. A transmit without a second text gets an empty guid and is matched by
  // taskid.
  if (strings.Skip() && strings.Remaining() > 0) guid = strings.Next(39);
  const uint32_t now = TickNow();
  // Entries older than p2p_seen_ms are dropped before the test. The list is also capped at
  // kMaxSeenPeerMessages, with the oldest dropped first.
  std::erase_if(m_p2p_rcv_pakets, [&](const P2pRcvPacket& seen) {
    return TickElapsed(seen.receive_time, m_timings.p2p_seen_ms);
  });
  bool exists = false;
  for (const P2pRcvPacket& seen : m_p2p_rcv_pakets) {
    if (seen.sender != sender) continue;
    // With a guid, the match is on the guid alone. Without one, only guid-less entries with the
    // same taskid match.
    if (!guid.empty() ? seen.task_guid == guid
                      : seen.task_guid.empty() && seen.p2p_taskid == header.p2p_taskid) {
      exists = true;
      break;
    }
  }
  if (!exists) {
    if (m_p2p_rcv_pakets.size() >= kMaxSeenPeerMessages) m_p2p_rcv_pakets.pop_front();
    m_p2p_rcv_pakets.push_back({header.p2p_taskid, guid, now, sender});
  }
  char id[16];
  std::snprintf(id, sizeof id, "%u", header.p2p_taskid);
  const char* texts[] = {id, guid.c_str()};
  // Every transmit with a taskid is acknowledged, duplicates included, so a sender whose earlier
  // acknowledgement did not arrive still gets one.
  AddTaskStrData(0, CMD_CS_TRANSMIT_RESPONSE, sender, 0, nullptr, texts, 2, "",
                 "CheckHasRcvedP2pCmd", 0);
  LogMessage("CUdpSvrConn::CheckHasRcvedP2pCmd CMD_SC_TRANSMIT pheader->sequence=%u  "
             "fromuser=%" PRId64 "  querytype=%d taskid=%u exists=%s task_guid=%s ",
             packet.header->sequence, sender, header.querytype, header.p2p_taskid,
             exists ? "true" : "false", guid.c_str());
  return exists;
}

uint32_t TransToUser(NConnHandle handle, int64_t receiver, uint16_t querytype, uint8_t subtype,
                     int64_t target, const char* message, int32_t peer_os,
                     bool need_online_response, const char* caller, int32_t target_event,
                     bool* queued) {
  if (queued != nullptr) *queued = false;
  LogMessage("TransToUser, caller:%s, sendtouser:%" PRId64 "  querytype:%d  additional:%d  "
             "target:%" PRId64 "  msg:%s  peer_os:%d   need_online_response:%s",
             Text(caller), receiver, querytype, subtype, target, Text(message), peer_os,
             need_online_response ? "true" : "false");
  ManagerRef manager = AcquireManager();
  // Returns 0 when there is no manager or the handle names no session.
  std::shared_ptr<CUdpSvrConn> conn = manager ? manager->FindUdpConn(handle) : nullptr;
  if (!conn) return 0;
  char stub[16];
  // The stub info is the querytype in decimal, e.g. "305".
  std::snprintf(stub, sizeof stub, "%d", querytype);
  return conn->AddP2PTask(receiver, querytype, target, subtype, peer_os, message, stub,
                          need_online_response, target_event, queued);
}

}  // namespace talvo
