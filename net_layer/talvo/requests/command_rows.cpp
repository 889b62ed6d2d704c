// QueueCommandRow.
#include "net_layer/talvo/requests/command_rows.h"

#include <cinttypes>
#include <vector>

#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/list_text.h"
#include "net_layer/talvo/session/conn_manager.h"
#include "net_layer/talvo/session/udp_conn.h"

namespace talvo {

std::string Dec(int64_t value) { return std::to_string(value); }

// The separator goes only between parts: {"a", "b", "c"} with ',' gives "a,b,c", and an empty list
// gives "". The address test works because an initializer_list keeps its elements contiguous.
std::string JoinedTexts(std::initializer_list<RowText> parts, char separator) {
  std::string text;
  for (const RowText& p : parts) {
    if (&p != parts.begin()) text += separator;
    text += p.text;
  }
  return text;
}

// A null prefix is treated as "", and the key is bounded by the 400-byte buffer.
std::string ListKey(const char* prefix) {
  char key[400];
  NewMultiDownloadKey(prefix != nullptr ? prefix : "", key, sizeof key);
  return key;
}

// The manager is held only for the lookup; without a manager the result is null.
std::shared_ptr<CUdpSvrConn> FindSession(NConnHandle handle) {
  ManagerRef manager = AcquireManager();
  return manager ? manager->FindUdpConn(static_cast<const void*>(handle)) : nullptr;
}

std::shared_ptr<CUdpSvrConn> FindSessionOfUser(int64_t userid) {
  ManagerRef manager = AcquireManager();
  return manager ? manager->FindUdpConn(userid) : nullptr;
}

// texts holds pointers into the RowText strings, which live in the initializer list for the whole
// call.
bool QueueCommandRowOn(CUdpSvrConn& conn, const CommandRow& row, int64_t target,
                       uint8_t additional, std::initializer_list<RowText> strings,
                       const std::string& stubinfo, const RowHeader* header) {
  std::vector<const char*> texts;
  texts.reserve(strings.size());
  for (const RowText& s : strings) texts.push_back(s.text.c_str());
  // Without a header, made stays zero and null is passed. With one, the session builds it for the
  // receiver and query type, then peer_os is written over it.
  TransmitHeader made{};
  if (header != nullptr) {
    made = conn.MakeTransmitHeader(header->querytype, header->receiver);
    made.peer_os = header->peer_os;
  }
  return conn.AddTaskStrData(row.group, row.cmd, target, additional,
                             header != nullptr ? &made : nullptr, texts.data(),
                             int(texts.size()), stubinfo.c_str(), row.export_name,
                             row.target_event, row.export_name);
}

// The row is logged before the session lookup, so calls without a session still show in the log.
bool QueueCommandRow(NConnHandle handle, const CommandRow& row, int64_t target,
                     uint8_t additional, std::initializer_list<RowText> strings,
                     const std::string& stubinfo, const RowHeader* header) {
  LogMessage("%s  cmdgroup=%d cmd=%d target=%" PRId64 " additional=%d strings=%zu", row.export_name,
             row.group, row.cmd, target, additional, strings.size());
  std::shared_ptr<CUdpSvrConn> conn = FindSession(handle);
  if (!conn) {
    LogMessage("%s cmd:%d  return fail because conn==NULL", row.export_name, row.cmd);
    return false;
  }
  return QueueCommandRowOn(*conn, row, target, additional, strings, stubinfo, header);
}

}  // namespace talvo
