// The HTTP layer's reading of reply header lines (status lines of redirects
// and interim replies, Content-Range, and the lines it leaves to libcurl
// such as Content-Length and Location), fed line by line as libcurl hands
// them over. The range a reply ends with is the one of its last
// Content-Range line after its last status line, and a start read from a
// line reads back from the line written for it.
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  platform::http::HeaderReading reading;
  const platform::http::ReplyHead& head = reading.head;
  int64_t expected = -1;
  while (!in.empty()) {
    // Each line with its line end, as libcurl passes it.
    std::string line(in.Field("\n"));
    line += "\n";
    const int64_t before = head.range_start;
    const int64_t start = platform::http::ContentRangeStart(line);
    platform::http::ReadHeaderLine(line, reading);
    if (platform::http::IsStatusLine(line)) expected = -1;
    if (start >= 0) {
      expected = start;
      FUZZ_CHECK(line.size() >= 14 && (line[0] == 'C' || line[0] == 'c'));
      const std::string again = "content-RANGE: BYTES " + std::to_string(start) + "-9/10\r\n";
      FUZZ_CHECK(platform::http::ContentRangeStart(again) == start);
    } else if (!platform::http::IsStatusLine(line)) {
      FUZZ_CHECK(head.range_start == before);
    }
    FUZZ_CHECK(head.range_start == expected);
  }
  return 0;
}
