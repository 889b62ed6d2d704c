// The long link's frame reader over a received byte stream, in the pieces a
// socket would deliver, as the connection runs it; every whole frame is
// packed again and read back equal. Input: the piece sizes' seed byte, then
// the stream.
#include <algorithm>
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/comm/mars_impl/longlink_packer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const size_t step = in.Byte() % 64 + 1;
  const std::string_view stream = in.Rest();

  std::string received;
  size_t consumed = 0, offset = 0;
  while (offset < stream.size()) {
    const size_t piece = std::min(step, stream.size() - offset);
    received.append(stream.substr(offset, piece));
    offset += piece;
    while (consumed < received.size()) {
      uint32_t cmdid = 0, seq = 0;
      size_t length = 0;
      std::string body, extension;
      const auto* at = reinterpret_cast<const uint8_t*>(received.data()) + consumed;
      const size_t held = received.size() - consumed;
      const int ret = wirra::UnpackLongLinkPacket(at, held, cmdid, seq, length, body, extension,
                                                  nullptr);
      FUZZ_CHECK(ret == 0 || ret == -1 || ret == -2);
      if (ret == -1) return 0;  // the connection ends here
      if (ret == -2) {
        FUZZ_CHECK(length == 0 || length > held);
        FUZZ_CHECK(length <= 16 + size_t{20971520});
        break;
      }
      FUZZ_CHECK(length >= 16 && length <= held);
      FUZZ_CHECK(extension.size() == 16 && body.size() == length - 16);
      FUZZ_CHECK(extension == std::string(reinterpret_cast<const char*>(at), 16));

      std::string packed;
      wirra::PackLongLinkPacket(cmdid, seq, body, extension, packed, nullptr);
      uint32_t cmdid2 = 0, seq2 = 0;
      size_t length2 = 0;
      std::string body2, extension2;
      FUZZ_CHECK(wirra::UnpackLongLinkPacket(reinterpret_cast<const uint8_t*>(packed.data()),
                                             packed.size(), cmdid2, seq2, length2, body2,
                                             extension2, nullptr) == 0);
      FUZZ_CHECK(cmdid2 == cmdid && seq2 == seq && body2 == body && length2 == length);
      wirra::IsLongLinkPush(cmdid, seq, body, extension);
      consumed += length;
    }
  }
  return 0;
}
