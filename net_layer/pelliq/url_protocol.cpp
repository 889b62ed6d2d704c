// Registration of the platform's URL protocol for the host program: the
// class keys in the registry store and the desktop's scheme handler.
#include <string>
#include <string_view>

#include "net_layer/pelliq/pelliq.h"
#include "platform/registry/registry.h"
#include "platform/registry/scheme_handler.h"

namespace pelliq {
namespace {

constexpr std::size_t kMaxText = 299;
// Keeps every key name below the text limit and the handler file name
// below the file-name limit.
constexpr std::size_t kMaxSchemeLength = 128;

// A URL scheme: a letter, then letters, digits, '+', '-' or '.'. Anything
// else (a separator above all) could name another key.
bool IsUrlScheme(std::string_view s) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (s.empty() || s.size() > kMaxSchemeLength || !alpha(s.front())) return false;
  for (char c : s)
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  return true;
}

std::string Cut(std::string text) {
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

}  // namespace
}  // namespace pelliq

using namespace pelliq;

PELLIQ_API int InitZarvikProtocolInReg(const char* scheme, const char* exepath) {
  if (!scheme || !IsUrlScheme(scheme) || !exepath || !*exepath) return 0;
  // Everything is checked before the first key is written, so that a refused
  // call leaves no half registration behind.
  if (!platform::SchemeHandlerCanBeRegistered(exepath)) return 0;
  const std::string classKey = std::string("SOFTWARE\\Classes\\") + scheme;
  const std::string command = Cut("\"" + std::string(exepath) + "\" \"%1\"");
  const std::string icon = Cut(std::string(exepath) + ",0");
  const bool stored = platform::RegistrySetValues(
      platform::RegistryHive::kLocalMachine,
      {{classKey, "", scheme},
       {classKey, "URL Protocol", command},
       {classKey + "\\DefaultIcon", "", icon},
       {classKey + "\\Shell\\Open\\Command", "", command}});
  if (!stored) return 0;
  return platform::RegisterSchemeHandler(scheme, exepath) ? 1 : 0;
}
