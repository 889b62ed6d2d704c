// The timing hooks' text.
#include "common/timing_text.h"

#include <charconv>

namespace common {

std::vector<TimingSetting> ParseTimingSettings(std::string_view text) {
  std::vector<TimingSetting> settings;
  // Items are split at each comma. An empty name before '=' is kept, while an item with no '=' or
  // a non-digit value is skipped.
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // The last item has no comma after it, so the rest is cleared and the loop ends.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    const size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view value = item.substr(eq + 1);
    // from_chars takes a leading '-': digits only are wanted.
    if (value.empty() || value.front() < '0' || value.front() > '9') continue;
    int32_t number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    // from_chars fails above 2147483647, and a tail such as "10ms" fails the end check, so either
    // item is dropped.
    if (error != std::errc() || end != value.data() + value.size()) continue;
    // The name views the caller's text, which must outlive the returned settings.
    settings.push_back({item.substr(0, eq), static_cast<uint32_t>(number)});
  }
  return settings;
}

}  // namespace common
