// The long-link packer.
#include "wirra/comm/mars_impl/longlink_packer.h"

#include "wirra/utils/net_packet.h"

namespace wirra {

// Appends to packed rather than replacing it. For example, cmdid 0x00030007 gives module 3 and
// command 7. The buffer is grown by the header size and the header is written into that space, so
// bytes already in packed stay in front. extension and tracker are ignored.
void PackLongLinkPacket(uint32_t cmdid, uint32_t seq, const std::string& body,
                        const std::string& /*extension*/, std::string& packed,
                        netkit::LongLinkTracker* /*tracker*/) {
  NetPacketHeader header;
  header.module = static_cast<uint16_t>(cmdid >> 16);
  header.command = static_cast<uint16_t>(cmdid & 0xFFFF);
  header.sequence = seq;
  header.body_length = static_cast<uint32_t>(body.size());
  const size_t at = packed.size();
  packed.resize(at + kNetPacketHeaderSize);
  header.WriteTo(reinterpret_cast<uint8_t*>(packed.data() + at));
  packed.append(body);
}

int UnpackLongLinkPacket(const uint8_t* data, size_t size, uint32_t& cmdid, uint32_t& seq,
                         size_t& package_length, std::string& body, std::string& extension,
                         netkit::LongLinkTracker* /*tracker*/) {
  // Zeroed first, so the caller sees 0 whenever the header itself is still incomplete.
  package_length = 0;
  if (size < kNetPacketHeaderSize) return netkit::kUnpackNeedMore;
  // The first byte must equal the header size and the second must be 1. Because of this check, the
  // body offset data[0] used below is always the header size.
  if (data[0] != kNetPacketHeaderSize || data[1] != 1) return netkit::kUnpackFail;
  const NetPacketHeader header = NetPacketHeader::ReadFrom(data);
  // Checked before package_length is derived, so an oversized body fails at once instead of
  // returning need-more while bytes pile up. For example, body_length 100 with 50 bytes available
  // gives package_length 116, which is more than 50, so the result is need-more.
  if (header.body_length > kMaxPacketBytes) return netkit::kUnpackFail;
  cmdid = (uint32_t{header.module} << 16) | header.command;
  seq = header.sequence;
  package_length = size_t{kNetPacketHeaderSize} + header.body_length;
  if (size < package_length) return netkit::kUnpackNeedMore;
  // The raw header is kept as the extension because IsLongLinkPush later reads its flags byte from
  // it.
  extension.append(reinterpret_cast<const char*>(data), kNetPacketHeaderSize);
  body.append(reinterpret_cast<const char*>(data) + data[0], header.body_length);
  return netkit::kUnpackOk;
}

uint32_t LongLinkNoopCmdId() { return kLongLinkNoopCmdId; }

uint32_t LongLinkNoopInterval() { return 0; }

void LongLinkNoopReqBody(std::string& /*body*/, std::string& /*extension*/) {}

// A keep-alive answer is recognised by the kit's noop task id together with command 10; the
// sequence is not checked.
bool IsLongLinkNoopResponse(uint32_t taskid, uint32_t cmdid, uint32_t /*seq*/,
                            const std::string& /*body*/, const std::string& /*extension*/) {
  return taskid == netkit::kNoopTaskId && cmdid == kLongLinkNoopCmdId;
}

void LongLinkNoopResp(const std::string& /*body*/, const std::string& /*extension*/) {}

// A sent_seq of 0 means no identify packet is outstanding, so nothing matches then.
bool IsIdentifyResponse(uint32_t sent_seq, uint32_t cmdid, uint32_t seq,
                        const std::string& /*body*/, const std::string& /*extension*/) {
  return sent_seq != 0 && seq == sent_seq && cmdid == kLongLinkIdentifyCmdId;
}

std::unique_ptr<netkit::LongLinkTracker> CreateLongLinkTracker() {
  return std::make_unique<netkit::LongLinkTracker>();
}

// The flags come from byte 2 of the saved header. Flags 0x01 mark a push; 0x03 and 0x00 do not.
bool IsLongLinkPush(uint32_t /*cmdid*/, uint32_t /*taskid*/, const std::string& /*body*/,
                    const std::string& extension) {
  if (extension.size() < kNetPacketHeaderSize) return false;
  const auto flags = static_cast<uint8_t>(extension[2]);
  return (flags & 0x01) != 0 && (flags & 0x02) == 0;
}

const netkit::LongLinkPacker& WirraLongLinkPacker() {
  // A function-local static, built once on first use. The entries initialise the struct in order,
  // so they must follow the field order of netkit::LongLinkPacker.
  static const netkit::LongLinkPacker packer = {
      PackLongLinkPacket,     UnpackLongLinkPacket,  LongLinkNoopCmdId,
      LongLinkNoopInterval,   LongLinkNoopReqBody,   IsLongLinkNoopResponse,
      LongLinkNoopResp,       IsIdentifyResponse,    CreateLongLinkTracker,
      IsLongLinkPush,
  };
  return packer;
}

}  // namespace wirra
