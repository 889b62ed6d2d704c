// The kit's callbacks, forwarded to the network service.
#include "wirra/comm/mars_impl/stn_callback.h"

#include "wirra/comm/mars_impl/longlink_packer.h"
#include "wirra/comm/wrapper/network_service.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

// user_context and channel are ignored. The task is found by its id in the service's task map,
// which returns false when the id is not there.
bool StnCallBack::Req2Buf(uint32_t taskid, void* /*user_context*/, std::string& out,
                          int /*channel*/) {
  WLOG(TRACE) << "StnCallBack::Req2Buf taskid=" << taskid;
  return NetworkService::Instance().Req2Buf(taskid, out);
}

// Returns what the service returns: -1 for an unknown task, 0 otherwise.
int StnCallBack::Buf2Resp(uint32_t taskid, void* /*user_context*/, const std::string& in,
                          int /*channel*/) {
  WLOG(TRACE) << "StnCallBack::Buf2Resp taskid=" << taskid << " len=" << in.size();
  return NetworkService::Instance().Buf2Resp(taskid, in);
}

// The service removes the task's record here, whether the task succeeded or failed.
void StnCallBack::OnTaskEnd(uint32_t taskid, void* /*user_context*/, int error_type,
                            int error_code) {
  WLOG(TRACE) << "StnCallBack::OnTaskEnd taskid=" << taskid << " err_type=" << error_type
              << " err_code=" << error_code;
  NetworkService::Instance().OnTaskEnd(taskid, error_type, error_code);
}

void StnCallBack::OnPush(uint32_t cmdid, const std::string& body,
                         const netkit::PacketOrigin& origin) {
  WLOG(TRACE) << "StnCallBack::OnPush cmdid=" << cmdid << " len=" << body.size();
  NetworkService::Instance().OnPush(cmdid, body, origin);
}

void StnCallBack::ReportConnectStatus(int status, int longlink_status) {
  WLOG(TRACE) << "StnCallBack::ReportConnectStatus status=" << status
              << " longlink_status=" << longlink_status;
  NetworkService::Instance().ReportConnectStatus(status, longlink_status);
}

// The observer's result is ignored. When it has no body, text stays empty and the identify packet
// goes out with an empty body. kIdentifyNow is returned in every case.
int StnCallBack::GetLonglinkIdentifyCheckBuffer(std::string& buffer, uint32_t& cmdid) {
  WLOG(TRACE) << "StnCallBack::GetLonglinkIdentifyCheckBuffer";
  cmdid = kLongLinkIdentifyCmdId;
  std::string text;
  NetworkService::Instance().GetLonglinkIdentifyCheckBuffer(text);
  buffer.append(text);
  return netkit::kIdentifyNow;
}

// The pointer into body is valid only for the length of this call.
bool StnCallBack::OnLonglinkIdentifyResponse(const std::string& body, uint64_t connection) {
  WLOG(TRACE) << "StnCallBack::OnLonglinkIdentifyResponse";
  return NetworkService::Instance().OnLonglinkIdentifyResponse(body.data(), body.size(),
                                                               connection);
}

}  // namespace wirra
