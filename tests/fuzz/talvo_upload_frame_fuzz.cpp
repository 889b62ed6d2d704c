// talvo's 0xEE frames of the resource server: frames this side builds match
// their layout byte for byte, and a reply's text is read within its fields
// as the upload task reads its answers (to the begin of a file: accept,
// resource id, offset; to its end: resource id and bytes received, separated
// by ","). Input: command byte, then the payload.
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

  // The reply text as the upload reads it: up to its first zero byte. The
  // answers to the begin and the end of a file; fields within their bounds
  // read back as the server wrote them.
  const std::string reply(payload.substr(0, payload.find('\0')));
  const talvo::ResBeginReply begun = talvo::ReadResBeginReply(reply.c_str());
  FUZZ_CHECK(begun.resid.size() <= 79 && begun.resid.find(',') == std::string::npos);
  const talvo::ResEndReply ended = talvo::ReadResEndReply(reply.c_str());
  FUZZ_CHECK(ended.resid.size() <= 79 && ended.resid.find(',') == std::string::npos);
  const std::string offset = std::to_string(begun.offset);
  const talvo::ResBeginReply again =
      talvo::ReadResBeginReply((std::string(begun.accepted ? "1" : "0") + "," + begun.resid + "," +
                                offset).c_str());
  FUZZ_CHECK(again.accepted == begun.accepted && again.resid == begun.resid);
  if (offset.size() <= 23) FUZZ_CHECK(again.offset == begun.offset);
  const talvo::ResEndReply ended_again =
      talvo::ReadResEndReply((ended.resid + "," + std::to_string(ended.received)).c_str());
  FUZZ_CHECK(ended_again.resid == ended.resid && ended_again.received == ended.received);
  talvo::NConnUploadFileInfo file;
  talvo::SafeStrCopy(file.resid, ended.resid.c_str(), sizeof file.resid);
  FUZZ_CHECK(ended.resid == file.resid);
  talvo::GetFileSizeFromResId(file.resid);
  talvo::GetResTypePrefix(reply.c_str());
  return 0;
}
