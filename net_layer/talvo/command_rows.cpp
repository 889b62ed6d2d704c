// QueueCommandRow.
#include "net_layer/talvo/command_rows.h"

#include <cinttypes>
#include <vector>

#include "net_layer/talvo/conn_manager.h"
#include "net_layer/talvo/debug_log.h"
#include "net_layer/talvo/udp_conn.h"

namespace talvo {

bool QueueCommandRow(NConnHandle handle, const CommandRow& row, int64_t target,
                     uint8_t additional, std::initializer_list<const char*> strings,
                     const char* stubinfo) {
  LogMessage("%s  cmdgroup=%d cmd=%d target=%" PRId64 " additional=%d strings=%zu", row.export_name,
             row.group, row.cmd, target, additional, strings.size());
  ManagerRef manager = AcquireManager();
  // A missing manager is handled like an unknown handle: both write the failure line and return
  // false.
  std::shared_ptr<CUdpSvrConn> conn = manager ? manager->FindUdpConn(handle) : nullptr;
  if (!conn) {
    LogMessage("%s cmd:%d  return fail because conn==NULL", row.export_name, row.cmd);
    return false;
  }
  // The initializer list is copied into a vector because AddTaskStrData takes a pointer array plus
  // a count; with no strings that count is zero.
  std::vector<const char*> texts(strings);
  // The row's target_event goes with the command, so the header's result-98 posting for a dropped
  // command refers to this row's event.
  return conn->AddTaskStrData(row.group, row.cmd, target, additional, nullptr, texts.data(),
                              int(texts.size()), stubinfo, row.export_name, row.target_event,
                              row.export_name);
}

}  // namespace talvo
