// The text of the client libraries' timing hooks: "name=ms,name=ms", as the
// environment variables WIRRA_TIMINGS and TALVO_TIMINGS hold it. Each
// library maps the names onto its own timings.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace common {

struct TimingSetting {
  std::string_view name;  // a view into the parsed text
  uint32_t ms;
};

// The items of text that are a name, "=" and a decimal number of at most
// 2147483647 (digits only), in their order; other items are skipped.
std::vector<TimingSetting> ParseTimingSettings(std::string_view text);

}  // namespace common
