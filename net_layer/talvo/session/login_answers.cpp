// Reading the answers of the login steps.
#include "net_layer/talvo/session/login_answers.h"

#include <cstring>

#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/core/user_folders.h"
#include "net_layer/talvo/records/records.h"
#include "net_layer/talvo/records/reply_reader.h"

namespace talvo {

namespace {

// Answers of the second step and of the gate command, as login results.
int Step2Result(uint8_t answer) {
  // Maps the server's answer byte for step 2 and the gate command to a login result; any byte
  // without a case, such as 0 or 4, gives NCONN_CMDRESULT_DATA_ERROR.
  switch (answer) {
    case 1: return NCONN_CMDRESULT_SUCCESS;
    case 2: return NCONN_LOGIN_REFUSED_PASSWORD;
    case 3: return NCONN_LOGIN_REFUSED_PROTECT;
    case 5: return NCONN_CMDRESULT_FAIL;
    default: return NCONN_CMDRESULT_DATA_ERROR;
  }
}

// Any gate answer byte outside 1 to 5, such as 0, gives NCONN_CMDRESULT_LOGIN_TIMEOUT. That is
// also GateAnswer's default, so a short packet and an unknown answer reach the caller as the same
// result.
int GateResult(uint8_t answer) {
  switch (answer) {
    case 1: return NCONN_CMDRESULT_SUCCESS;
    case 2: return NCONN_CMDRESULT_FAIL;
    case 3: return NCONN_LOGIN_GATE_REFUSED_TEXT;
    case 4: return NCONN_LOGIN_GATE_REFUSED_4;
    case 5: return NCONN_LOGIN_GATE_REFUSED_5;
    default: return NCONN_CMDRESULT_LOGIN_TIMEOUT;
  }
}

// Byte offset of the payload: the header and the parameter block lie end to end at the start of
// the packet.
constexpr int kBlocks = int(sizeof(UdpPacketHeader) + sizeof(UdpPacketParam));

// Precondition: length is at least kBlocks, else length - kBlocks wraps when cast to uint32_t. A
// packet of exactly kBlocks bytes gives a reader over zero bytes.
StringListReader Payload(const uint8_t* packet, int length) {
  return StringListReader(packet + kBlocks, uint32_t(length - kBlocks));
}

}  // namespace

// memcpy rather than a pointer cast, so packet needs no alignment. The bytes are taken as they
// are, so the blocks must already be in host order.
UdpPacketHeader DecodedHeader(const uint8_t* packet) {
  UdpPacketHeader header;
  std::memcpy(&header, packet, sizeof header);
  return header;
}

UdpPacketParam DecodedParam(const uint8_t* packet) {
  UdpPacketParam param;
  std::memcpy(&param, packet + sizeof(UdpPacketHeader), sizeof param);
  return param;
}

// A null or short packet returns the defaults: result NCONN_CMDRESULT_FAIL and server_result 0.
LoginStep1Answer ReadLoginStep1Answer(const uint8_t* packet, int length) {
  LoginStep1Answer answer;
  if (packet == nullptr || length < kBlocks) return answer;
  const UdpPacketParam param = DecodedParam(packet);
  answer.server_result = param.result;
  // Only server results 1 and 3 carry the ids and texts. Any other result returns FAIL, with
  // server_result kept for the caller.
  if (param.result != 1 && param.result != 3) return answer;
  answer.sessionid = param.sessionid;
  answer.userid = DecodedHeader(packet).userid;
  StringListReader strings = Payload(packet, length);
  // Holds at most 99 text bytes plus the terminator, which is the challenge's limit.
  char text[100];
  const bool has_challenge = strings.Next(text, sizeof text);
  answer.challenge = text;
  // The version is read into the same buffer and dropped; only its presence is checked. The &&
  // skips the second read when the challenge is missing.
  const bool has_version = has_challenge && strings.Next(text, sizeof text);
  if (!has_challenge || !has_version) {
    answer.result = NCONN_CMDRESULT_DATA_ERROR;
    // error names the first text that is missing.
    answer.error = has_challenge ? "LoginStep1: cannot pharse current_ver"
                                 : "LoginStep1: cannot pharse passprotect";
    return answer;
  }
  answer.result = NCONN_CMDRESULT_SUCCESS;
  return answer;
}

// numbers starts zeroed. Field i of the comma-separated challenge (at most 19 characters) goes
// through TextToInt.
std::array<int32_t, 6> ReadChallengeNumbers(const std::string& challenge) {
  std::array<int32_t, 6> numbers{};
  for (int i = 0; i < 6; ++i) {
    char field[20];
    GetSplitField(challenge.c_str(), ',', i, field, sizeof field);
    numbers[size_t(i)] = TextToInt(field);
  }
  return numbers;
}

// A null or short packet gives NCONN_CMDRESULT_DATA_ERROR here, unlike step 1's FAIL default.
LoginStep2Answer ReadLoginStep2Answer(const uint8_t* packet, int length) {
  LoginStep2Answer answer;
  if (packet == nullptr || length < kBlocks) return answer;
  answer.server_result = DecodedParam(packet).result;
  answer.result = Step2Result(answer.server_result);
  // Only server answer 1 maps to success. Every other answer returns without reading the payload.
  if (answer.result != NCONN_CMDRESULT_SUCCESS) return answer;
  StringListReader strings = Payload(packet, length);
  // Limits the session key to 79 bytes.
  char key[80];
  if (!strings.Next(key, sizeof key)) {
    answer.result = NCONN_CMDRESULT_DATA_ERROR;
    answer.error = "LoginStep2: cannot pharse sessionkey ";
    return answer;
  }
  answer.session_key = key;
  return answer;
}

std::optional<int64_t> ReadGateProbeTime(const uint8_t* reply, int length) {
  // Needs at least one payload byte (strictly more than kBlocks). The payload is taken at the same
  // offset as in a decoded datagram.
  if (reply == nullptr || length <= kBlocks) return std::nullopt;
  StringListReader strings = Payload(reply, length);
  char time_text[80];
  strings.Next(time_text, sizeof time_text);
  return ParseTimeText(time_text);
}

// info is touched only when the gate answers 1; any other answer leaves it unchanged.
GateAnswer ReadGateAnswer(const uint8_t* packet, int length, NConnLoginInfo* info) {
  GateAnswer answer;
  if (packet == nullptr || length < kBlocks) return answer;
  answer.server_result = DecodedParam(packet).result;
  answer.result = GateResult(answer.server_result);
  StringListReader strings = Payload(packet, length);
  if (answer.result == NCONN_CMDRESULT_SUCCESS) {
    FillLoginInfoFromGate(strings, info);
  } else if (answer.result == NCONN_LOGIN_GATE_REFUSED_TEXT) {
    // The refusal text is read only for answer 3 and is capped at 299 bytes.
    answer.refused_text = strings.Next(299);
  }
  return answer;
}

}  // namespace talvo
