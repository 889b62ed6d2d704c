/*
 * Parse splits the text into lines, removes "#" comments and surrounding blanks, and files each
 * key=value line under the most recent "[name]" line, in a map from section name to a vector of
 * pairs kept in text order. GetValue takes the first pair with a matching key, while GetItemCount
 * and GetItem walk a section by index. Each Parse clears the map first, so a pointer from GetItem
 * is only valid until the next Parse.
 */
#include "net_layer/talvo/core/ini_text.h"

#include <cstring>

namespace talvo {
namespace {

// A line is cut to 2047 characters before its comment is removed. A key is cut to 199 characters
// and a value to 2047, both before trimming.
constexpr size_t kMaxLine = 2047;
constexpr size_t kMaxKey = 199;
constexpr size_t kMaxValue = 2047;

std::string Trim(const std::string& text) {
  const char* blanks = " \t";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

bool CIniText::Parse(const char* text) {
  m_sections.clear();
  if (text == nullptr) return false;
  std::string section;
  const char* cursor = text;
  // A run of CR and LF characters is skipped as one break, so CRLF endings and blank lines add
  // nothing.
  while (*cursor != '\0') {
    const size_t length = std::strcspn(cursor, "\r\n");
    std::string line(cursor, length < kMaxLine ? length : kMaxLine);
    cursor += length;
    while (*cursor == '\r' || *cursor == '\n') ++cursor;
    // A "#" anywhere cuts the line, even inside a value: "a=b#c" stores "a" with the value "b".
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.erase(comment);
    line = Trim(line);
    if (line.empty()) continue;
    // "[]" returns to the empty-named section. A line like "[x" is not a section line and is kept
    // only if it holds "=".
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    const size_t equal = line.find('=');
    if (equal == std::string::npos) continue;
    std::string key = Trim(line.substr(0, equal).substr(0, kMaxKey));
    std::string value = Trim(line.substr(equal + 1).substr(0, kMaxValue));
    // A line such as "=v" has an empty key and is dropped; an empty value is kept.
    if (key.empty()) continue;
    m_sections[section].emplace_back(std::move(key), std::move(value));
  }
  // Text made only of section lines, such as "[a]\n[b]", returns false.
  return !m_sections.empty();
}

std::string CIniText::GetValue(const std::string& section, const std::string& key) const {
  auto found = m_sections.find(section);
  if (found == m_sections.end()) return {};
  for (const Item& item : found->second) {
    if (item.first == key) return item.second;
  }
  return {};
}

size_t CIniText::GetItemCount(const std::string& section) const {
  auto found = m_sections.find(section);
  return found == m_sections.end() ? 0 : found->second.size();
}

const CIniText::Item* CIniText::GetItem(const std::string& section, size_t index) const {
  auto found = m_sections.find(section);
  if (found == m_sections.end() || index >= found->second.size()) return nullptr;
  return &found->second[index];
}

}  // namespace talvo
