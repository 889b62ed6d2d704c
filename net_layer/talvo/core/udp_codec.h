// The talvo UDP packet: a 16-byte UdpPacketHeader, a 16-byte UdpPacketParam,
// the payload, zero padding to a multiple of 8 from offset 16, and the
// trailer 0x06. Bytes 16 up to the trailer travel enciphered with the
// connection's triple-DES key (three keys, EDE, ECB) once the login's first
// step is done. Also the client key and the device identifier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/des3.h"

namespace talvo {

struct UdpPacketHeader {
  uint8_t symbol;      // 0x99 client, 0x88 server
  uint8_t client_os;   // 0
  uint8_t flags;       // bit 0: enciphered from offset 16
  uint8_t tries_pad;   // low nibble attempt, high nibble padding length
  uint32_t sequence;   // big-endian on the wire
  int64_t userid;      // big-endian on the wire
};
static_assert(sizeof(UdpPacketHeader) == 16);
static_assert(offsetof(UdpPacketHeader, flags) == 2);
static_assert(offsetof(UdpPacketHeader, tries_pad) == 3);
static_assert(offsetof(UdpPacketHeader, sequence) == 4);
static_assert(offsetof(UdpPacketHeader, userid) == 8);

struct UdpPacketParam {
  int64_t target;        // big-endian on the wire
  uint32_t sessionid;    // big-endian on the wire
  uint8_t commandgroup;  // 0 general, 1 education
  uint8_t cmd;
  uint8_t result;        // 0 in requests and pushes
  uint8_t additional;
};
static_assert(sizeof(UdpPacketParam) == 16);
static_assert(offsetof(UdpPacketParam, sessionid) == 8);
static_assert(offsetof(UdpPacketParam, commandgroup) == 12);
static_assert(offsetof(UdpPacketParam, cmd) == 13);
static_assert(offsetof(UdpPacketParam, result) == 14);
static_assert(offsetof(UdpPacketParam, additional) == 15);

inline constexpr uint8_t kUdpClientSymbol = 0x99;
inline constexpr uint8_t kUdpServerSymbol = 0x88;
inline constexpr uint8_t kUdpTrailer = 0x06;
inline constexpr uint8_t kUdpFlagEnciphered = 0x01;
inline constexpr int kUdpPacketBufferSize = 1400;
inline constexpr int kUdpMaxPayload = 1360;
inline constexpr int kUdpStringListBufferSize = 1367;
inline constexpr int kUdpProbeLength = 33;
inline constexpr int kClientKeyLength = 24;

// A connection key with its triple-DES schedules made once: a session
// enciphers every packet with the same key. A key that is not 24 characters
// enciphers nothing (valid() is false).
class UdpCipherKey {
 public:
  UdpCipherKey() = default;
  explicit UdpCipherKey(const char* key) { Set(key); }
  ~UdpCipherKey();
  UdpCipherKey(const UdpCipherKey&) = delete;
  UdpCipherKey& operator=(const UdpCipherKey&) = delete;

  void Set(const char* key);
  bool valid() const { return m_valid; }
  bool given() const { return m_given; }  // a key (of any length) was set
  // In place over whole 8-byte blocks (length a multiple of 8).
  void Encode(uint8_t* buffer, int length) const;
  void Decode(uint8_t* buffer, int length) const;

 private:
  bool m_given = false;
  bool m_valid = false;
  // The block functions take the schedule by pointer; they never change it.
  mutable common::Des3KeySchedule m_schedule{};
};

// Encodes one packet; returns its length, or 0 (with a log line) when the
// buffer is too small. A 24-character key enciphers every sequence but 0
// and 1.
int EncodeUdpPacket(uint8_t* buffer, int buffer_size, int64_t userid, uint32_t sequence,
                    uint8_t attempt, const UdpPacketParam& param, const void* payload,
                    int payload_length, const UdpCipherKey& key);
int EncodeUdpPacket(uint8_t* buffer, int buffer_size, int64_t userid, uint32_t sequence,
                    uint8_t attempt, const UdpPacketParam& param, const void* payload,
                    int payload_length, const char* key);
// The texts as a string list (empty payload when they do not fit 1367 bytes).
int EncodeUdpPacketStrings(uint8_t* buffer, int buffer_size, int64_t userid, uint32_t sequence,
                           uint8_t attempt, const UdpPacketParam& param,
                           const char* const* texts, int count, const char* key);
// The 33-byte probe: sequence 0, attempt 1, everything else 0.
int EncodeUdpProbePacket(uint8_t* buffer, int buffer_size);
// Checks and decodes a received datagram in place (host order afterwards).
// The payload is at offset 32 and received_length - 32 bytes long.
bool DecodeUdpPacket(uint8_t* buffer, int received_length, const UdpCipherKey& key);
bool DecodeUdpPacket(uint8_t* buffer, int received_length, const char* key);

// Three-key triple DES, ECB, in place; 0, or -1 when the length is not a
// multiple of 8. The key is 24 bytes.
int DES3_EncodeBuffer(void* buffer, int length, const char* key);
int DES3_DecodeBuffer(void* buffer, int length, const char* key);
// 0, or 1 when the key is not 24 characters or the output is too small.
int DES3_EncryptStringToHex(const char* text, char* output, int output_size, const char* key);

// A new per-connection key: 24 characters of 0-9 a-z A-Z from the kernel's
// random source.
std::string MakeClientKey();

// The device identifier: "machinesn.dat" in the user-data folder (two GUID
// texts joined by ";", made when the file holds fewer than 60 characters)
// followed by the host name, cut at 199 characters. Kept for the process.
const char* GetMachineSN();
// The same from the given file, without keeping it.
std::string ReadOrMakeMachineSN(const std::string& file_path);

}  // namespace talvo
