// StnCallBack: the library's answers to the network kit. It keeps no state:
// every question goes to the network service. Each answer runs on the
// threads NetCallback (net_types.h) names for it.
#pragma once

#include "platform/netkit/net_types.h"

namespace wirra {

class StnCallBack final : public netkit::NetCallback {
 public:
  bool Req2Buf(uint32_t taskid, void* user_context, std::string& out, int channel) override;
  int Buf2Resp(uint32_t taskid, void* user_context, const std::string& in, int channel) override;
  void OnTaskEnd(uint32_t taskid, void* user_context, int error_type, int error_code) override;
  void OnPush(uint32_t cmdid, const std::string& body, const netkit::PacketOrigin& origin) override;
  void ReportConnectStatus(int status, int longlink_status) override;
  // Always identifies now, with command id 8 and the manager's body (empty
  // when it has none).
  int GetLonglinkIdentifyCheckBuffer(std::string& buffer, uint32_t& cmdid) override;
  bool OnLonglinkIdentifyResponse(const std::string& body, uint64_t connection) override;
};

}  // namespace wirra
