// IniStore: one web-configuration text in memory (sections of key/value
// pairs in read order) with the "define" macro substitution.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wirra {

// Longest line of the dialect. A stored pair always fits one line and reads
// back from its serialised line as itself: a value that define substitution
// makes longer is cut to what fits behind its key, and a substituted pair is
// kept as its line reads back.
inline constexpr size_t kMaxIniLineBytes = 2047;

class IniStore {
 public:
  using Pair = std::pair<std::string, std::string>;

  // Replaces the content with what the text yields; true when at least one
  // section holds a pair. Lines are cut at their first '#', trimmed of
  // spaces; "[name]" opens a section, "key=value" adds a pair.
  bool Parse(std::string_view text);
  // The first value of key in section; empty when absent. Valid until the
  // next Parse.
  const std::string& Get(std::string_view section, std::string_view key) const;

  int DefineCount() const;
  const Pair* DefineAt(int i) const;
  // Replaces name by replacement in every value outside "define", in one
  // pass per value: inserted text is not searched again for the same name,
  // and a value that grows past its line is cut. Returns the values cut.
  int ReplaceInValues(const std::string& name, const std::string& replacement);
  void ApplyDefines();
  // "[name]\r\n" and "key=value\r\n" lines, sections in byte order. Parse
  // of the result gives the same store.
  std::string Serialize() const;

  bool operator==(const IniStore&) const = default;
  bool empty() const { return sections_.empty(); }
  size_t section_count() const { return sections_.size(); }
  const std::vector<Pair>* Section(std::string_view name) const;

 private:
  // std::string compares bytes as unsigned, which gives the byte-wise order.
  std::map<std::string, std::vector<Pair>, std::less<>> sections_;
};

}  // namespace wirra
