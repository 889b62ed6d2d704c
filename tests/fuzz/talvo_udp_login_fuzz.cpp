// What the login server and the gate answer while a session logs in, as the
// login steps read a decoded datagram (header and parameters in host order,
// then the payload): step 1 with its pass-protect challenge, step 2 with the
// session key, the gate's probe answer with its clock and the gate command
// with the user's login record. Input: an op byte, then the datagram.
// Results are the login results of their step; texts and records stay
// within their fields; a challenge's numbers read back from their text.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/session/login_answers.h"

namespace {

template <size_t N>
bool Terminated(const char (&field)[N]) {
  return strnlen(field, N) < N;
}

void Step1(const uint8_t* packet, int length) {
  const talvo::LoginStep1Answer answer = talvo::ReadLoginStep1Answer(packet, length);
  switch (answer.result) {
    case NCONN_CMDRESULT_SUCCESS:
      FUZZ_CHECK(answer.error == nullptr && answer.challenge.size() <= 99);
      break;
    case NCONN_CMDRESULT_DATA_ERROR:
      FUZZ_CHECK(answer.error != nullptr);
      break;
    default:
      FUZZ_CHECK(answer.result == NCONN_CMDRESULT_FAIL);
      FUZZ_CHECK(length < 32 || (answer.server_result != 1 && answer.server_result != 3));
  }
  const std::array<int32_t, 6> numbers = talvo::ReadChallengeNumbers(answer.challenge);
  char text[80];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", numbers[0], numbers[1], numbers[2],
                numbers[3], numbers[4], numbers[5]);
  FUZZ_CHECK(talvo::ReadChallengeNumbers(text) == numbers);
}

void Step2(const uint8_t* packet, int length) {
  const talvo::LoginStep2Answer answer = talvo::ReadLoginStep2Answer(packet, length);
  switch (answer.result) {
    case NCONN_CMDRESULT_SUCCESS:
      FUZZ_CHECK(answer.server_result == 1 && answer.session_key.size() <= 79);
      break;
    case NCONN_LOGIN_REFUSED_PASSWORD:
    case NCONN_LOGIN_REFUSED_PROTECT:
    case NCONN_CMDRESULT_FAIL:
    case NCONN_CMDRESULT_DATA_ERROR:
      FUZZ_CHECK(answer.session_key.empty());
      break;
    default:
      FUZZ_CHECK(false);
  }
}

void Gate(const uint8_t* packet, int length) {
  NConnLoginInfo info;
  std::memset(&info, 0, sizeof info);
  const talvo::GateAnswer answer = talvo::ReadGateAnswer(packet, length, &info);
  FUZZ_CHECK(answer.refused_text.size() <= 299);
  if (answer.result != NCONN_LOGIN_GATE_REFUSED_TEXT) FUZZ_CHECK(answer.refused_text.empty());
  FUZZ_CHECK(Terminated(info.s1) && Terminated(info.name) && Terminated(info.s9) &&
             Terminated(info.face) && Terminated(info.s8) && Terminated(info.s12) &&
             Terminated(info.s14) && Terminated(info.s16));
  for (const auto& text : info.s17_21) FUZZ_CHECK(Terminated(text));
  FUZZ_CHECK(info.item_count >= 0 && info.item_count <= 20);
  for (int i = 0; i < info.item_count; ++i) FUZZ_CHECK(Terminated(info.items[i].name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t op = in.Byte();
  const std::string datagram(in.Rest());
  // A copy of exactly the datagram's bytes, so a read past it is caught.
  std::unique_ptr<uint8_t[]> packet(new uint8_t[datagram.empty() ? 1 : datagram.size()]);
  std::memcpy(packet.get(), datagram.data(), datagram.size());
  const int length = int(datagram.size());
  switch (op % 4) {
    case 0: Step1(packet.get(), length); break;
    case 1: Step2(packet.get(), length); break;
    case 2: talvo::ReadGateProbeTime(packet.get(), length); break;
    default: Gate(packet.get(), length); break;
  }
  return 0;
}
