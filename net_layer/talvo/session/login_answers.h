// What the login server and the gate answer during a login, read from a
// decoded datagram (header and parameter block in host order, then the
// payload; length bytes, at least the two blocks): the result as a login
// result and the texts it carries. The session's login steps act on these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "net_layer/talvo/core/udp_codec.h"
#include "net_layer/talvo/talvo.h"

namespace talvo {

// The blocks of a decoded datagram (host order), copied out of its buffer.
UdpPacketHeader DecodedHeader(const uint8_t* packet);
UdpPacketParam DecodedParam(const uint8_t* packet);

// Step 1: the session id and user id, the pass-protect challenge (at most
// 99 bytes; empty: none) and the current version. result is
// NCONN_CMDRESULT_SUCCESS, _FAIL (the server's result is neither 1 nor 3)
// or _DATA_ERROR (a text is missing; error says which).
struct LoginStep1Answer {
  int result = NCONN_CMDRESULT_FAIL;
  uint8_t server_result = 0;
  uint32_t sessionid = 0;
  int64_t userid = 0;
  std::string challenge;
  const char* error = nullptr;
};
LoginStep1Answer ReadLoginStep1Answer(const uint8_t* packet, int length);

// The six numbers of a challenge "n1,n2,...,n6" (0 where one is missing).
std::array<int32_t, 6> ReadChallengeNumbers(const std::string& challenge);

// Step 2: the session key (at most 79 bytes) of a success.
struct LoginStep2Answer {
  int result = NCONN_CMDRESULT_DATA_ERROR;
  uint8_t server_result = 0;
  std::string session_key;
  const char* error = nullptr;
};
LoginStep2Answer ReadLoginStep2Answer(const uint8_t* packet, int length);

// The gate's probe answer (not decoded): the server's clock of its first
// text; none for an answer without payload.
std::optional<int64_t> ReadGateProbeTime(const uint8_t* reply, int length);

// The gate command: on success the gate's fields are filled into *info; a
// refusal with text gives refused_text (at most 299 bytes).
struct GateAnswer {
  int result = NCONN_CMDRESULT_LOGIN_TIMEOUT;
  uint8_t server_result = 0;
  std::string refused_text;
};
GateAnswer ReadGateAnswer(const uint8_t* packet, int length, NConnLoginInfo* info);

}  // namespace talvo
