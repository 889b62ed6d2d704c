// CommObserver: what the network service reports to the connection manager.
// Every operation runs on a thread of the network kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/netkit/net_types.h"

namespace wirra {

class CommObserver {
 public:
  virtual void OnTaskResponse(uint32_t taskid, uint16_t module, uint16_t cmd, const char* data,
                              size_t len, const std::string& user_data, int32_t user_int) = 0;
  virtual void OnTaskFail(uint32_t taskid, uint16_t module, uint16_t cmd, int err_type,
                          int err_code, const std::string& user_data, int32_t user_int) = 0;
  virtual void OnHttpTaskResponse(uint32_t taskid, const std::string& host, const std::string& cgi,
                                  const char* data, size_t len, const std::string& user_data,
                                  int32_t user_int) = 0;
  virtual void OnHttpTaskFail(uint32_t taskid, const std::string& host, const std::string& cgi,
                              int err_type, int err_code, const std::string& user_data,
                              int32_t user_int) = 0;
  // origin: the long-link connection the push came on.
  virtual void OnServerPush(uint16_t module, uint16_t cmd, const char* data, size_t len,
                            const netkit::PacketOrigin& origin) = 0;
  // The identify body; false: none (the link then identifies with an empty body).
  virtual bool GetLonglinkIdentifyCheckBuffer(std::string& out) = 0;
  // The identify answer of a long-link connection; true: the link counts as
  // identified.
  virtual bool OnLonglinkIdentifyResponse(const char* data, size_t len, uint64_t connection) = 0;
  virtual void OnNetworkStatusChange(int status) = 0;

 protected:
  ~CommObserver() = default;
};

}  // namespace wirra
