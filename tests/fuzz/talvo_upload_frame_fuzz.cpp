// talvo's 0xEE frames of the resource server: frames this side builds match
// their layout byte for byte, and a reply's text (resource id and bytes
// received, separated by ",") is read within its fields. Input: command
// byte, then the payload.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/core/resource_ids.h"
#include "net_layer/talvo/core/text_utils.h"
#include "net_layer/talvo/files/res_net_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t command = in.Byte();
  const std::string_view payload = in.Rest();

  if (payload.size() > 0xFFFF) return 0;
  std::vector<uint8_t> frame(payload.size() + 4);
  const int length = talvo::MakeResNetCmdFrame(command, payload.data(), static_cast<int>(payload.size()),
                                               frame.data(), static_cast<int>(frame.size()));
  FUZZ_CHECK(length == static_cast<int>(payload.size()) + 4);
  FUZZ_CHECK(frame[0] == 0xEE && frame[1] == command);
  FUZZ_CHECK(((frame[2] << 8) | frame[3]) == static_cast<int>(payload.size()));
  FUZZ_CHECK(std::memcmp(frame.data() + 4, payload.data(), payload.size()) == 0);
  FUZZ_CHECK(talvo::MakeResNetCmdFrame(command, payload.data(), static_cast<int>(payload.size()), frame.data(),
                                       static_cast<int>(payload.size()) + 3) == 0);

  // The reply text as the upload reads it: up to its first zero byte.
  const std::string reply(payload.substr(0, payload.find('\0')));
  char resid[80];
  char received[24];
  talvo::GetSplitField(reply.c_str(), ',', 0, resid, sizeof resid);
  talvo::GetSplitField(reply.c_str(), ',', 1, received, sizeof received);
  FUZZ_CHECK(strnlen(resid, sizeof resid) < sizeof resid);
  FUZZ_CHECK(strnlen(received, sizeof received) < sizeof received);
  talvo::SafeAtoi64(received);
  talvo::NConnUploadFileInfo file;
  talvo::SafeStrCopy(file.resid, resid, sizeof file.resid);
  talvo::GetFileSizeFromResId(file.resid);
  talvo::GetResTypePrefix(reply.c_str());
  return 0;
}
