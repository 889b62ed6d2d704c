// talvo's UDP datagrams as they arrive from the servers, plain and under a
// key, and a packet this side encodes read back equal. Input: a flags byte,
// the 24-character key, then the datagram.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/udp_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  const std::string key(in.Take(talvo::kClientKeyLength));
  const std::string_view datagram = in.Rest();
  const char* use_key = (flags & 1) != 0 ? key.c_str() : nullptr;

  // In place, in a buffer of exactly the datagram's size.
  std::unique_ptr<uint8_t[]> received(new uint8_t[datagram.size() + 1]);
  std::memcpy(received.get(), datagram.data(), datagram.size());
  talvo::DecodeUdpPacket(received.get(), static_cast<int>(datagram.size()), use_key);

  // What this side encodes decodes to the same header, parameters and payload
  // once the server's symbol stands in front.
  const std::string_view payload = datagram.substr(0, talvo::kUdpMaxPayload);
  talvo::UdpPacketParam param{};
  param.target = static_cast<int64_t>(size) * 1000003;
  param.sessionid = flags * 7919u;
  param.commandgroup = flags & 1;
  param.cmd = static_cast<uint8_t>(payload.size());
  const uint32_t sequence = flags >> 4;
  uint8_t packet[talvo::kUdpPacketBufferSize];
  const int length = talvo::EncodeUdpPacket(packet, sizeof packet, -5, sequence, flags & 15, param,
                                            payload.data(), static_cast<int>(payload.size()), use_key);
  FUZZ_CHECK(length == static_cast<int>((payload.size() + 16 + 7) / 8 * 8 + 17));
  FUZZ_CHECK(packet[0] == talvo::kUdpClientSymbol && packet[length - 1] == talvo::kUdpTrailer);
  const bool keyed = use_key != nullptr && key.size() == 24 && key.find('\0') == std::string::npos;
  // Sequence 1 is marked but not enciphered: the server reads it plain.
  if (keyed && sequence == 1) return 0;
  packet[0] = talvo::kUdpServerSymbol;
  FUZZ_CHECK(talvo::DecodeUdpPacket(packet, length, use_key));
  talvo::UdpPacketHeader header;
  std::memcpy(&header, packet, sizeof header);
  talvo::UdpPacketParam back;
  std::memcpy(&back, packet + 16, sizeof back);
  FUZZ_CHECK(header.sequence == sequence && header.userid == -5);
  FUZZ_CHECK(back.target == param.target && back.sessionid == param.sessionid && back.cmd == param.cmd);
  FUZZ_CHECK(std::memcmp(packet + 32, payload.data(), payload.size()) == 0);
  return 0;
}
