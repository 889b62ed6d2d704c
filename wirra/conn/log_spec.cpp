// Parsing the log setting text.
#include "wirra/conn/log_spec.h"

#include <string_view>

namespace wirra {
namespace {

constexpr size_t kPartMax = 319;

// True when a component of the path, between '/' or '\' separators, is "..".
bool HasParentComponent(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

LogSpec ParseLogSpec(const char* spec) {
  LogSpec out;
  const std::string_view text = spec != nullptr ? spec : "";
  const size_t question = text.find('?');
  const std::string_view own = text.substr(0, question);
  if (question != std::string_view::npos) {
    std::string_view kit = text.substr(question + 1);
    kit = kit.substr(0, kit.find('?'));
    if (HasParentComponent(kit))
      out.kit_refused = true;
    else
      out.kit_folder = std::string(kit);
  }

  const size_t star = own.find('*');
  if (star != std::string_view::npos) {
    std::string_view folder = own.substr(0, star).substr(0, kPartMax);
    std::string_view name = own.substr(star + 1);
    name = name.substr(0, name.find('*')).substr(0, kPartMax);
    if (HasParentComponent(folder) || name.find_first_of("/\\") != std::string_view::npos ||
        name == "..") {
      out.own_refused = true;
      return out;
    }
    out.kind = LogSpec::kDaily;
    out.folder = std::string(folder);
    if (!out.folder.empty() && out.folder.back() != '/' && out.folder.back() != '\\')
      out.folder.push_back('/');
    out.base_name = name.empty() ? std::string("wirra") : std::string(name);
  } else if (!own.empty()) {
    if (HasParentComponent(own)) {
      out.own_refused = true;
      return out;
    }
    out.kind = LogSpec::kFixed;
    out.fixed_path = std::string(own);
  }
  return out;
}

}  // namespace wirra
