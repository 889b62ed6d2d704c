// The web-configuration text dialect.
#include "wirra/conn/ini_store.h"

#include "common/text_utils.h"
#include "platform/text/text.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {
namespace {

constexpr size_t kMaxKeyBytes = 199;
const char kDefineSection[] = "define";

// Every occurrence of name in value replaced in one pass over it, the search
// going on behind the inserted text; the result is cut to limit bytes. True
// when it was cut.
bool ReplaceBounded(std::string& value, std::string_view name, std::string_view replacement,
                    size_t limit) {
  size_t at = value.find(name);
  if (at == std::string::npos) return false;
  std::string out;
  size_t from = 0;
  while (at != std::string::npos && out.size() <= limit) {
    out.append(value, from, at - from);
    out.append(replacement);
    from = at + name.size();
    at = value.find(name, from);
  }
  if (out.size() <= limit) out.append(value, from);
  const bool cut = out.size() > limit;
  if (cut) out.resize(limit);
  value = std::move(out);
  return cut;
}

const std::string& EmptyText() {
  static const std::string empty;
  return empty;
}

// What one line of the dialect says.
struct Line {
  enum Kind { kNothing, kHeader, kPair } kind = kNothing;
  std::string_view name;   // the section of a header, the key of a pair
  std::string_view value;  // of a pair
};

Line ReadLine(std::string_view line) {
  line = line.substr(0, kMaxIniLineBytes);
  line = line.substr(0, line.find('#'));
  line = platform::TrimView(line);
  if (line.empty()) return {};
  if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
    return {Line::kHeader, line.substr(1, line.size() - 2), {}};
  }
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  const std::string_view key = platform::TrimView(line.substr(0, eq).substr(0, kMaxKeyBytes));
  if (key.empty()) return {};
  return {Line::kPair, key, platform::TrimView(line.substr(eq + 1))};
}

}  // namespace

bool IniStore::Parse(std::string_view text) {
  sections_.clear();
  // The text ends at its first zero byte, as a C text would.
  const std::string copy(text.substr(0, text.find('\0')));
  std::string section;
  const char* cursor = copy.c_str();
  for (;;) {
    const char* start = cursor;
    size_t length = 0;
    if (!common::NextLineRange(&cursor, &length)) break;
    const Line line = ReadLine(std::string_view(start, length));
    if (line.kind == Line::kHeader) {
      section.assign(line.name);
    } else if (line.kind == Line::kPair) {
      sections_[section].emplace_back(std::string(line.name), std::string(line.value));
    }
  }
  return !sections_.empty();
}

const std::string& IniStore::Get(std::string_view section, std::string_view key) const {
  auto it = sections_.find(section);
  if (it == sections_.end()) return EmptyText();
  for (const Pair& pair : it->second) {
    if (pair.first == key) return pair.second;
  }
  return EmptyText();
}

const std::vector<IniStore::Pair>* IniStore::Section(std::string_view name) const {
  auto it = sections_.find(name);
  return it == sections_.end() ? nullptr : &it->second;
}

int IniStore::DefineCount() const {
  const auto* define = Section(kDefineSection);
  return define == nullptr ? 0 : static_cast<int>(define->size());
}

const IniStore::Pair* IniStore::DefineAt(int i) const {
  const auto* define = Section(kDefineSection);
  if (define == nullptr || i < 0 || i >= static_cast<int>(define->size())) return nullptr;
  return &(*define)[static_cast<size_t>(i)];
}

int IniStore::ReplaceInValues(const std::string& name, const std::string& replacement) {
  if (name.empty()) return 0;
  int cut = 0;
  for (auto& [section, pairs] : sections_) {
    if (section == kDefineSection) continue;
    for (Pair& pair : pairs) {
      // A parsed pair fits its line, so the limit never cuts what was read.
      const size_t limit = kMaxIniLineBytes - pair.first.size() - 1;
      if (ReplaceBounded(pair.second, name, replacement, limit)) ++cut;
    }
  }
  return cut;
}

void IniStore::ApplyDefines() {
  const int count = DefineCount();
  int cut = 0;
  for (int i = 0; i < count; ++i) {
    const Pair macro = *DefineAt(i);  // copied: the define section is not changed, but be safe
    cut += ReplaceInValues(macro.first, macro.second);
  }
  if (cut > 0) {
    WLOG(WARN) << "IniStore::ApplyDefines values cut to their line of " << kMaxIniLineBytes
               << " bytes: " << cut;
  }
  // A substituted pair is kept as its serialised line reads back, so that the
  // store is the same after a restart from the cache: a value loses the
  // spaces an empty macro left at its ends, and a pair whose line would read
  // as a section header (a key "[" and a value ending in "]") is dropped.
  int trimmed = 0, dropped = 0;
  for (auto it = sections_.begin(); it != sections_.end();) {
    if (it->first == kDefineSection) {
      ++it;
      continue;
    }
    std::vector<Pair>& pairs = it->second;
    for (auto pair = pairs.begin(); pair != pairs.end();) {
      const std::string serialised = pair->first + "=" + pair->second;
      const Line line = ReadLine(serialised);
      if (line.kind != Line::kPair || line.name != pair->first) {
        pair = pairs.erase(pair);
        ++dropped;
        continue;
      }
      if (line.value.size() != pair->second.size()) {
        pair->second.assign(line.value);
        ++trimmed;
      }
      ++pair;
    }
    it = pairs.empty() ? sections_.erase(it) : std::next(it);
  }
  if (trimmed > 0 || dropped > 0) {
    WLOG(WARN) << "IniStore::ApplyDefines substituted values trimmed: " << trimmed
               << ", pairs that no longer read as pairs dropped: " << dropped;
  }
}

std::string IniStore::Serialize() const {
  std::string out;
  for (const auto& [section, pairs] : sections_) {
    out += "[" + section + "]\r\n";
    for (const Pair& pair : pairs) out += pair.first + "=" + pair.second + "\r\n";
  }
  return out;
}

}  // namespace wirra
