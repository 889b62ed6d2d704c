// The long-link packer hooks: how packets on the long link look and how the
// connection recognises keep-alive answers, identify answers and pushes. The
// library that drives the kit supplies one fixed table when it creates a kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace netkit {

// Per-connection state of a packer, made at the start of each connection and
// handed to every pack and unpack call of it.
class LongLinkTracker {
 public:
  virtual ~LongLinkTracker() = default;
};

// Results of unpack.
inline constexpr int kUnpackOk = 0;
inline constexpr int kUnpackContinue = 1;  // a complete piece of a longer stream
inline constexpr int kUnpackFail = -1;     // the bytes cannot be a packet: the link ends
inline constexpr int kUnpackNeedMore = -2;

struct LongLinkPacker {
  // Appends one whole packet to packed.
  void (*pack)(uint32_t cmdid, uint32_t seq, const std::string& body, const std::string& extension,
               std::string& packed, LongLinkTracker* tracker);
  // Reads the first packet of data. kUnpackOk: body and extension appended,
  // package_length bytes to drop. kUnpackNeedMore may already give cmdid, seq
  // and package_length.
  int (*unpack)(const uint8_t* data, size_t size, uint32_t& cmdid, uint32_t& seq,
                size_t& package_length, std::string& body, std::string& extension,
                LongLinkTracker* tracker);
  uint32_t (*noop_cmdid)();
  // 0: the connection uses its own keep-alive interval.
  uint32_t (*noop_interval)();
  void (*noop_request_body)(std::string& body, std::string& extension);
  bool (*is_noop_response)(uint32_t taskid, uint32_t cmdid, uint32_t seq, const std::string& body,
                           const std::string& extension);
  void (*noop_response_body)(const std::string& body, const std::string& extension);
  bool (*is_identify_response)(uint32_t sent_seq, uint32_t cmdid, uint32_t seq,
                               const std::string& body, const std::string& extension);
  std::unique_ptr<LongLinkTracker> (*create_tracker)();
  bool (*is_push)(uint32_t cmdid, uint32_t taskid, const std::string& body,
                  const std::string& extension);
};

// Reserved sequences of the long link.
inline constexpr uint32_t kNoopTaskId = 0xFFFFFFFF;
inline constexpr uint32_t kIdentifyTaskId = 0xFFFFFFFE;

}  // namespace netkit
