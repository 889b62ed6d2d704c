// Parsing the log setting text.
#include "wirra/conn/log_spec.h"

#include <string_view>

namespace wirra {
namespace {

// Longest folder or base name kept; a longer part is cut to this many bytes.
constexpr size_t kPartMax = 319;

}  // namespace

LogSpec ParseLogSpec(const char* spec) {
  LogSpec out;
  // A null spec reads as empty, which gives kNone and no kit folder.
  const std::string_view text = spec != nullptr ? spec : "";
  const size_t question = text.find('?');
  const std::string_view own = text.substr(0, question);
  if (question != std::string_view::npos) {
    std::string_view kit = text.substr(question + 1);
    // Only the text up to a second '?' is the kit folder: "logs*app?kit?x" gives kit_folder "kit"
    // and own part "logs*app".
    out.kit_folder = std::string(kit.substr(0, kit.find('?')));
  }

  const size_t star = own.find('*');
  if (star != std::string_view::npos) {
    const std::string_view folder = own.substr(0, star).substr(0, kPartMax);
    std::string_view name = own.substr(star + 1);
    // The name stops at a second '*', so "logs*app*x" still names files "app".
    name = name.substr(0, name.find('*')).substr(0, kPartMax);
    out.kind = LogSpec::kDaily;
    out.folder = std::string(folder);
    // A folder ending in neither slash gets '/', so "logs" becomes "logs/"; an empty folder stays
    // empty.
    if (!out.folder.empty() && out.folder.back() != '/' && out.folder.back() != '\\')
      out.folder.push_back('/');
    out.base_name = name.empty() ? std::string("wirra") : std::string(name);
  } else if (!own.empty()) {
    out.kind = LogSpec::kFixed;
    out.fixed_path = std::string(own);
  }
  return out;
}

}  // namespace wirra
