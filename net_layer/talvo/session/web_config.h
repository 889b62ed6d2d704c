// CWebConfigList: the web configuration text as (section, key, value)
// entries, in this library's dialect:
// - lines end at CR or LF; empty lines are skipped; a line longer than 2047
//   characters continues as a further line;
// - what follows "--" on a line is dropped, blanks (0x20) are trimmed;
// - "[name]" opens a section (lines before the first belong to "");
// - "key = value" (empty key or value: skipped); keys and values, and
//   section names, keep at most 1023 characters;
// - the section "define" holds macros (name at most 99, value at most 299
//   characters), replaced in order of definition in every later value;
//   macros live for one parse;
// - duplicates are all kept; a lookup finds the first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace talvo {

struct WebConfigItem {
  std::string section;
  std::string key;
  std::string value;
};

class CWebConfigList {
 public:
  // Clears the list, then reads the text. True when it holds an entry.
  bool Parse(const char* text);
  // The first value of (section, key), or null. The text lives until the
  // list is parsed again or cleared.
  const char* Find(const char* section, const char* key) const;
  void Clear() { m_items.clear(); }
  size_t Size() const { return m_items.size(); }
  const std::vector<WebConfigItem>& Items() const { return m_items; }

 private:
  std::vector<WebConfigItem> m_items;
};

}  // namespace talvo
