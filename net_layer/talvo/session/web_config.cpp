// The web configuration dialect of talvo.
#include "net_layer/talvo/session/web_config.h"

#include <cstring>

#include "common/text_utils.h"
#include "net_layer/talvo/core/text_utils.h"
#include "platform/text/text.h"

namespace talvo {

namespace {

constexpr size_t kLineBuffer = 2048;
constexpr size_t kMaxIniText = 1023;
constexpr size_t kMaxMacroName = 99;
constexpr size_t kMaxMacroValue = 299;

struct WebConfigDefine {
  std::string name;
  std::string value;
};

std::string Cut(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

std::string Trimmed(const std::string& text) { return std::string(platform::TrimView(text)); }

}  // namespace

bool CWebConfigList::Parse(const char* text) {
  m_items.clear();
  std::vector<WebConfigDefine> macros;
  std::string section;
  const char* cursor = text;
  char line[kLineBuffer];
  while (ReadLine(&cursor, line, sizeof line) != nullptr) {
    std::string kept = line;
    // The comment marker is cut wherever it appears, inside a value too, so "a--b" keeps only "a".
    size_t comment = kept.find("--");
    if (comment != std::string::npos) kept.resize(comment);
    kept = Trimmed(kept);
    if (kept.empty()) continue;
    // "[]" makes the section name empty.
    if (kept.front() == '[' && kept.back() == ']' && kept.size() >= 2) {
      section = Cut(kept.substr(1, kept.size() - 2), kMaxIniText);
      continue;
    }
    size_t eq = kept.find('=');
    std::string key = Cut(Trimmed(kept.substr(0, eq)), kMaxIniText);
    // A line with no "=" is all key and gets an empty value, so it is skipped below.
    std::string value =
        eq == std::string::npos ? "" : Cut(Trimmed(kept.substr(eq + 1)), kMaxIniText);
    if (key.empty() || value.empty()) continue;
    // Define entries are only stored: they are not expanded and not added to the list.
    if (section == "define") {
      macros.push_back({Cut(key, kMaxMacroName), Cut(value, kMaxMacroValue)});
      continue;
    }
    // Macros are applied in definition order, each to the result of the ones before it, so text
    // inserted by an earlier macro can be replaced by a later one. Example: A = x B and B = y turn
    // the value "A" into "x y".
    for (const WebConfigDefine& macro : macros) {
      char replaced[kMaxIniText + 1];
      common::ReplaceAllToBuffer(value.c_str(), macro.name.c_str(), macro.value.c_str(), replaced,
                                 sizeof replaced);
      value = replaced;
    }
    m_items.push_back({section, key, value});
  }
  // False when no entry was kept, which includes text with only defines and comments.
  return !m_items.empty();
}

const char* CWebConfigList::Find(const char* section, const char* key) const {
  if (section == nullptr || key == nullptr) return nullptr;
  for (const WebConfigItem& item : m_items) {
    if (item.section == section && item.key == key) return item.value.c_str();
  }
  return nullptr;
}

}  // namespace talvo
