// common's date and time texts as servers send them (the long link's
// identify answer carries the server time "yyyy-mm-dd hh:mm:ss"): the number
// fields of any text, and a time that parses reads back from its own text.
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "common/time_utils.h"
#include "fuzz/fuzz_support.h"

namespace {

// The digit runs of text after leading spaces, each as its text.
std::vector<std::string> DigitRuns(const std::string& text) {
  std::vector<std::string> runs;
  for (size_t i = 0; i < text.size();) {
    if (text[i] < '0' || text[i] > '9') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    runs.push_back(text.substr(i, end - i));
    i = end;
  }
  return runs;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TZ", "UTC", 1);
  tzset();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The text as a C text: up to its first zero byte.
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));

  // Field n is the n-th digit run; a text whose first character (after
  // spaces) is no digit has an empty field 0, so its runs count from 1.
  const std::vector<std::string> runs = DigitRuns(text);
  const size_t first = text.find_first_not_of(' ');
  const bool digit_first = first != std::string::npos && text[first] >= '0' && text[first] <= '9';
  for (int n = 0; n < 8; ++n) {
    const int run = digit_first ? n : n - 1;
    const int value = common::GetNumberField(text.c_str(), n);
    if (run < 0 || static_cast<size_t>(run) >= runs.size()) {
      FUZZ_CHECK(value == 0);
    } else if (runs[static_cast<size_t>(run)].size() <= 9) {
      FUZZ_CHECK(value == std::stoi(runs[static_cast<size_t>(run)]));
    }
  }
  common::TextDateAsYmd(text.c_str());
  common::TextTimeAsHms(text.c_str());

  const int64_t t = common::ParseDateTimeText(text.c_str());
  FUZZ_CHECK(t >= -1);
  if (t >= 0) {
    char formatted[20];
    common::FormatTimeText(t, formatted, sizeof formatted);
    FUZZ_CHECK(common::ParseDateTimeText(formatted) == t);
    const int ymd = common::TextDateAsYmd(formatted);
    if (t > 0) FUZZ_CHECK(common::TimeToYmd(t) == ymd);  // 0 asks for today
    FUZZ_CHECK(common::YmdToTime(ymd) == t - t % 86400);
  }
  return 0;
}
