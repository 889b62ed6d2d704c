// CIniText: an INI-like text read into sections of (key, value) pairs in
// text order, duplicates kept. "#" starts a comment; blanks around names
// and values are dropped; pairs before any section line belong to the
// section with the empty name.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace talvo {

class CIniText {
 public:
  using Item = std::pair<std::string, std::string>;

  // Replaces what was read before. True when a section holds a pair.
  bool Parse(const char* text);
  // The first value of key in section; "" when none.
  std::string GetValue(const std::string& section, const std::string& key) const;
  size_t GetItemCount(const std::string& section) const;
  // The pair at index, or null when out of range.
  const Item* GetItem(const std::string& section, size_t index) const;

 private:
  std::map<std::string, std::vector<Item>> m_sections;
};

}  // namespace talvo
