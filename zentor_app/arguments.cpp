// Masking the secret values among the launcher's arguments.
#include "zentor_app/arguments.h"

#include <string_view>

#include "common/secret_mask.h"

namespace zentor {
namespace {

// Where the secret value in argument begins (npos: none). previous is the
// argument before it, empty for the first.
size_t SecretValueAt(std::string_view previous, std::string_view argument) {
  if (common::IsSecretOption(previous)) return 0;
  const size_t cut = argument.find_first_of("= ");
  if (cut == std::string_view::npos || cut == 0) return std::string_view::npos;
  const std::string_view name = argument.substr(0, cut);
  if (!common::IsSecretOption(name) && !common::IsSecretName(name)) return std::string_view::npos;
  const size_t value = argument.find_first_not_of("= ", cut);
  return value == std::string_view::npos ? argument.size() : value;
}

}  // namespace

std::vector<std::string> ArgumentsForLog(int argc, const char* const* argv) {
  std::vector<std::string> logged;
  std::string_view previous;
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i] != nullptr ? argv[i] : "";
    const size_t at = i > 0 ? SecretValueAt(previous, argument) : std::string_view::npos;
    previous = argument;
    if (at >= argument.size()) {
      logged.emplace_back(argument);
      continue;
    }
    // The log masks a registered value wherever it stands, an argument
    // logged before this one included.
    common::AddSecretValue(argument.substr(at));
    logged.push_back(std::string(argument.substr(0, at)) + common::MaskedValue(argument.size() - at));
  }
  return logged;
}

}  // namespace zentor
