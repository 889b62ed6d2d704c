// The HTTP layer's readers of what a server and an earlier download left:
// reply header lines (Content-Range, ETag, Last-Modified, Content-Length) and
// the validator file beside a working file. Input: the header lines, then
// "\x01\x02", then the validator file. A validator read back writes to the
// same text it reads from.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  std::string_view lines = in.Field("\x01\x02");
  while (!lines.empty()) {
    const size_t end = lines.find('\n');
    const std::string_view line = lines.substr(0, end == std::string_view::npos ? lines.size() : end + 1);
    lines.remove_prefix(line.size());
    const int64_t start = platform::http::ContentRangeStart(line);
    const int64_t length = platform::http::ContentRangeLength(line);
    FUZZ_CHECK(start >= -1 && length >= -1);
    FUZZ_CHECK(start >= 0 || length == -1);
    for (const char* name : {"ETag", "Last-Modified", "Content-Length", "Content-Range"}) {
      if (const auto value = platform::http::HeaderValue(line, name)) {
        // Trimmed, and inside the line after its name.
        FUZZ_CHECK(value->empty() || (value->front() != ' ' && value->back() != '\n'));
        FUZZ_CHECK(value->size() + std::string_view(name).size() < line.size());
      }
    }
  }
  if (const auto validator = platform::http::DecodeValidator(in.Rest())) {
    const auto again = platform::http::DecodeValidator(platform::http::EncodeValidator(*validator));
    FUZZ_CHECK(again && *again == *validator);
  }
  return 0;
}
