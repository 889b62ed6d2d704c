// The long-link packer: every long-link packet is a NetPacketHeader (16
// bytes, big-endian) and its body. The command id carries the module in its
// high and the command in its low 16 bits; the sequence is the task id.
// Reserved: sequence 0xFFFFFFFF for keep-alive probes, 0xFFFFFFFE for the
// identify packet; command ids 10 (keep-alive) and 8 (identify).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/netkit/longlink_packer.h"

namespace wirra {

inline constexpr uint32_t kLongLinkNoopCmdId = 10;
inline constexpr uint32_t kLongLinkIdentifyCmdId = 8;

void PackLongLinkPacket(uint32_t cmdid, uint32_t seq, const std::string& body,
                        const std::string& extension, std::string& packed,
                        netkit::LongLinkTracker* tracker);
// 0 a whole packet (its 16 header bytes appended to extension, its body to
// body), -2 incomplete (cmdid, seq and package_length set once the header is
// there), -1 not a packet: a header whose first two bytes are not 10 01, or
// a body longer than the largest packet the library takes (20 MiB), which
// ends the connection rather than being gathered.
int UnpackLongLinkPacket(const uint8_t* data, size_t size, uint32_t& cmdid, uint32_t& seq,
                         size_t& package_length, std::string& body, std::string& extension,
                         netkit::LongLinkTracker* tracker);
uint32_t LongLinkNoopCmdId();
uint32_t LongLinkNoopInterval();
void LongLinkNoopReqBody(std::string& body, std::string& extension);
bool IsLongLinkNoopResponse(uint32_t taskid, uint32_t cmdid, uint32_t seq, const std::string& body,
                            const std::string& extension);
void LongLinkNoopResp(const std::string& body, const std::string& extension);
bool IsIdentifyResponse(uint32_t sent_seq, uint32_t cmdid, uint32_t seq, const std::string& body,
                        const std::string& extension);
std::unique_ptr<netkit::LongLinkTracker> CreateLongLinkTracker();
// A push carries the flags bit 0 set and bit 1 clear in its header.
bool IsLongLinkPush(uint32_t cmdid, uint32_t taskid, const std::string& body,
                    const std::string& extension);

// The table of the functions above that the kit is created with.
const netkit::LongLinkPacker& WirraLongLinkPacker();

}  // namespace wirra
