// CommObserver: what the network service reports to the connection manager.
// Every operation runs on a thread of the network kit, the one of the kit's
// callback it comes from (netkit::NetCallback): "queue" the kit's
// message-queue thread, "link" the long link's connection thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/netkit/net_types.h"

namespace wirra {

class CommObserver {
 public:
  // A task's answer (Buf2Resp): queue, or link.
  virtual void OnTaskResponse(uint32_t taskid, uint16_t module, uint16_t cmd, const char* data,
                              size_t len, const std::string& user_data, int32_t user_int) = 0;
  // A task's failed end (OnTaskEnd): queue, link, the thread stopping the
  // kit, or a thread starting a task while the kit stops.
  virtual void OnTaskFail(uint32_t taskid, uint16_t module, uint16_t cmd, int err_type,
                          int err_code, const std::string& user_data, int32_t user_int) = 0;
  // A short-link task's answer: queue.
  virtual void OnHttpTaskResponse(uint32_t taskid, const std::string& host, const std::string& cgi,
                                  const char* data, size_t len, const std::string& user_data,
                                  int32_t user_int) = 0;
  // A short-link task's failed end: queue, or the thread stopping the kit.
  virtual void OnHttpTaskFail(uint32_t taskid, const std::string& host, const std::string& cgi,
                              int err_type, int err_code, const std::string& user_data,
                              int32_t user_int) = 0;
  // origin: the long-link connection the push came on. Queue.
  virtual void OnServerPush(uint16_t module, uint16_t cmd, const char* data, size_t len,
                            const netkit::PacketOrigin& origin) = 0;
  // The identify body; false: none (the link then identifies with an empty
  // body). Link.
  virtual bool GetLonglinkIdentifyCheckBuffer(std::string& out) = 0;
  // The identify answer of a long-link connection; true: the link counts as
  // identified. Link.
  virtual bool OnLonglinkIdentifyResponse(const char* data, size_t len, uint64_t connection) = 0;
  // Queue.
  virtual void OnNetworkStatusChange(int status) = 0;

 protected:
  ~CommObserver() = default;
};

}  // namespace wirra
