// UDP packet codec, connection cipher and device identifier.
#include "net_layer/talvo/core/udp_codec.h"

#include <endian.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/des3.h"
#include "common/text_utils.h"
#include "net_layer/talvo/core/debug_log.h"
#include "net_layer/talvo/core/string_list.h"
#include "net_layer/talvo/core/user_folders.h"
#include "platform/files/files.h"
#include "platform/files/handles.h"

namespace talvo {

namespace {

// Only exactly 24 characters count as a key. A null pointer or any other length does not.
bool IsCipherKey(const char* key) { return key != nullptr && std::strlen(key) == kClientKeyLength; }

// sequence and userid are the header's only multi-byte fields. The byte fields need no swap.
void HeaderToNetwork(UdpPacketHeader* h) {
  h->sequence = htobe32(h->sequence);
  h->userid = int64_t(htobe64(uint64_t(h->userid)));
}
void HeaderToHost(UdpPacketHeader* h) {
  h->sequence = be32toh(h->sequence);
  h->userid = int64_t(be64toh(uint64_t(h->userid)));
}
// target and sessionid are the param's only multi-byte fields.
void ParamToNetwork(UdpPacketParam* p) {
  p->target = int64_t(htobe64(uint64_t(p->target)));
  p->sessionid = htobe32(p->sessionid);
}
void ParamToHost(UdpPacketParam* p) {
  p->target = int64_t(be64toh(uint64_t(p->target)));
  p->sessionid = be32toh(p->sessionid);
}

}  // namespace

// Zeroes the schedule so the derived key material does not stay in released memory.
UdpCipherKey::~UdpCipherKey() { explicit_bzero(&m_schedule, sizeof m_schedule); }

// m_given records whether any pointer was passed, so DecodeUdpPacket's log can tell a null key
// from one of the wrong length. An invalid key zeroes the schedule so no earlier key's schedule
// survives.
void UdpCipherKey::Set(const char* key) {
  m_given = key != nullptr;
  m_valid = IsCipherKey(key);
  if (m_valid)
    common::DES3_MakeKeySchedule(&m_schedule, key);
  else
    explicit_bzero(&m_schedule, sizeof m_schedule);
}

// Works only on whole 8-byte blocks. A tail shorter than 8 bytes is left as it is.
void UdpCipherKey::Encode(uint8_t* buffer, int length) const {
  for (int i = 0; i + 8 <= length; i += 8)
    common::DES3_EncodeBlock(&m_schedule, buffer + i, buffer + i);
}

void UdpCipherKey::Decode(uint8_t* buffer, int length) const {
  for (int i = 0; i + 8 <= length; i += 8)
    common::DES3_DecodeBlock(&m_schedule, buffer + i, buffer + i);
}

// Builds the key schedule for this one call. Passing a UdpCipherKey avoids rebuilding it for every
// packet.
int EncodeUdpPacket(uint8_t* buffer, int buffer_size, int64_t userid, uint32_t sequence,
                    uint8_t attempt, const UdpPacketParam& param, const void* payload,
                    int payload_length, const char* key) {
  const UdpCipherKey cipher(key);
  return EncodeUdpPacket(buffer, buffer_size, userid, sequence, attempt, param, payload,
                         payload_length, cipher);
}

int EncodeUdpPacket(uint8_t* buffer, int buffer_size, int64_t userid, uint32_t sequence,
                    uint8_t attempt, const UdpPacketParam& param, const void* payload,
                    int payload_length, const UdpCipherKey& key) {
  if (payload == nullptr || payload_length < 0) payload_length = 0;
  // In 64 bits, so no payload length can wrap the size test.
  int64_t m64 = (int64_t(payload_length) + 16 + 7) / 8 * 8;
  // The extra 17 bytes are the 16-byte header plus the 1-byte trailer.
  if (buffer == nullptr || buffer_size < m64 + 17) {
    LogMessage(" EncodeUdpPacket() Error  bufsize:%d  <  all_len:%" PRId64 "  userid=%" PRId64
               " seq=%u  cmd:%d  cmdgroup=%d  param->target=%" PRId64,
               buffer_size, m64 + 17, userid, sequence, param.cmd, param.commandgroup,
               param.target);
    return 0;
  }
  // The narrowing to int fits, because m + 17 is at most buffer_size, which is an int.
  int m = int(m64);
  std::memset(buffer, 0, size_t(m) + 17);
  UdpPacketHeader header{};
  header.symbol = kUdpClientSymbol;
  header.client_os = 0;
  header.sequence = sequence;
  header.userid = userid;
  // pad is 0 to 7 and goes in the high nibble. attempt keeps only its low 4 bits.
  int pad = m - payload_length - 16;
  header.tries_pad = uint8_t((attempt & 0x0F) | (pad << 4));
  bool keyed = key.valid();
  // Sequence 0, the probe, never carries the enciphered flag.
  if (keyed && sequence != 0) header.flags |= kUdpFlagEnciphered;
  UdpPacketParam wire_param = param;
  // Byte order is swapped only after all fields are set in host order. memcpy places them without
  // needing the buffer to be aligned.
  HeaderToNetwork(&header);
  ParamToNetwork(&wire_param);
  std::memcpy(buffer, &header, sizeof header);
  std::memcpy(buffer + 16, &wire_param, sizeof wire_param);
  if (payload_length > 0) std::memcpy(buffer + 32, payload, size_t(payload_length));
  // Enciphers the m bytes from offset 16: param, payload and padding. The header and trailer stay
  // clear.
  if (keyed && sequence != 0 && sequence != 1) key.Encode(buffer + 16, m);
  buffer[16 + m] = kUdpTrailer;
  return m + 17;
}

int EncodeUdpPacketStrings(uint8_t* buffer, int buffer_size, int64_t userid, uint32_t sequence,
                           uint8_t attempt, const UdpPacketParam& param,
                           const char* const* texts, int count, const char* key) {
  uint8_t list[kUdpStringListBufferSize];
  uint32_t length = WriteStringList(texts, count, list, sizeof list);
  return EncodeUdpPacket(buffer, buffer_size, userid, sequence, attempt, param, list, int(length),
                         key);
}

// With no payload, m is 16, so the packet is 33 bytes (kUdpProbeLength) when the buffer is large
// enough.
int EncodeUdpProbePacket(uint8_t* buffer, int buffer_size) {
  UdpPacketParam param{};
  return EncodeUdpPacket(buffer, buffer_size, 0, 0, 1, param, nullptr, 0, nullptr);
}

bool DecodeUdpPacket(uint8_t* buffer, int received_length, const char* key) {
  const UdpCipherKey cipher(key);
  return DecodeUdpPacket(buffer, received_length, cipher);
}

bool DecodeUdpPacket(uint8_t* buffer, int received_length, const UdpCipherKey& key) {
  // d is the count of bytes between header and trailer. It must hold at least the param and be
  // whole blocks. A 49-byte datagram gives d = 32.
  int d = received_length - 17;
  if (buffer == nullptr || d < 16 || d % 8 != 0) {
    LogMessage("DecodeUdpPacket Error datalen Err: %d", d);
    return false;
  }
  // Copied out and back: a receive buffer need not be aligned for the records.
  UdpPacketHeader header;
  std::memcpy(&header, buffer, sizeof header);
  // The trailer lies outside the enciphered span, so it can be checked before deciphering.
  if (header.symbol != kUdpServerSymbol || buffer[received_length - 1] != kUdpTrailer) {
    LogMessage("DecodeUdpPacket Error pheader->symbol=%d  data end=%d", header.symbol,
               buffer[received_length - 1]);
    return false;
  }
  // Follows the received flag. An unflagged packet is taken in clear even when a key is set.
  if (header.flags & kUdpFlagEnciphered) {
    if (!key.valid()) {
      // The key itself never reaches the log.
      LogMessage("DecodeUdpPacket Error cryptkey  %s",
                 key.given() ? "(not 24 characters)" : "null");
      return false;
    }
    key.Decode(buffer + 16, d);
  }
  // Writes the host-order header back into the buffer, so callers can read the decoded fields in
  // place.
  HeaderToHost(&header);
  std::memcpy(buffer, &header, sizeof header);
  UdpPacketParam param;
  std::memcpy(&param, buffer + 16, sizeof param);
  ParamToHost(&param);
  std::memcpy(buffer + 16, &param, sizeof param);
  LogMessage("DecodeUdpPacket Success userid=%" PRId64
             " seq=%u  cmd=%d  cmdgroup=%d  param->result=%d  param->target=%" PRId64,
             header.userid, header.sequence, param.cmd, param.commandgroup, param.result,
             param.target);
  return true;
}

int DES3_EncodeBuffer(void* buffer, int length, const char* key) {
  // Partial blocks are rejected before the library call, and any nonzero library result becomes
  // -1.
  if (length % 8 != 0) return -1;
  return common::DES3_EncodeBuffer(buffer, length, key) == 0 ? 0 : -1;
}

int DES3_DecodeBuffer(void* buffer, int length, const char* key) {
  if (length % 8 != 0) return -1;
  return common::DES3_DecodeBuffer(buffer, length, key) == 0 ? 0 : -1;
}

int DES3_EncryptStringToHex(const char* text, char* output, int output_size, const char* key) {
  // The key and output are checked first. Every failure returns 1.
  if (!IsCipherKey(key) || output == nullptr || output_size <= 0) return 1;
  return common::DES3_EncodeToHex(text, output, output_size, key) == 0 ? 0 : 1;
}

// The string is built with an explicit length, so the buffer's last byte needs no terminator.
std::string MakeClientKey() {
  char key[kClientKeyLength + 1];
  common::MakeRandomAlnum(key, kClientKeyLength);
  return std::string(key, kClientKeyLength);
}

std::string ReadOrMakeMachineSN(const std::string& file_path) {
  std::string value;
  // Without waiting: a FIFO in the file's place is taken for a missing file.
  if (platform::UniqueFile file = platform::OpenRegularFile(file_path, O_RDONLY, "r")) {
    char text[200] = {};
    size_t n = std::fread(text, 1, 199, file.get());
    // strnlen stops at the first zero byte among those read, so an embedded zero cuts the value.
    value.assign(text, strnlen(text, n));
  }
  // Fewer than 60 characters counts as a missing or damaged file. A new pair of GUID texts
  // replaces it.
  if (value.size() < 60) {
    char first[40];
    char second[40];
    common::MakeGuidString(first, 38);
    common::MakeGuidString(second, 38);
    value = std::string(first) + ";" + second;
    // A failed write is only logged. The new value is still used for this run, and a later run
    // makes another one.
    if (!platform::WriteFileAtomic(file_path, value, 0600))
      LogMessage("GetMachineSN: can not write %s", file_path.c_str());
  }
  // The buffer is terminated explicitly even if gethostname truncates. On failure, nothing is
  // appended.
  char host[80] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  host[79] = '\0';
  value += host;
  if (value.size() > 199) value.resize(199);
  return value;
}

// call_once reads or writes the file only once, even with concurrent first calls. The returned
// pointer stays valid because the static string is not changed afterwards.
const char* GetMachineSN() {
  static std::once_flag once;
  static std::string value;
  std::call_once(once, [] {
    value = ReadOrMakeMachineSN(std::string(GetUserDataFolder()) + "machinesn.dat");
  });
  return value.c_str();
}

}  // namespace talvo
