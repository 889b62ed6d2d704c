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
    std::string_view line(start, std::min(length, kMaxIniLineBytes));
    line = line.substr(0, line.find('#'));
    line = platform::TrimView(line);
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section.assign(line.substr(1, line.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = platform::TrimView(line.substr(0, eq).substr(0, kMaxKeyBytes));
    if (key.empty()) continue;
    std::string_view value = platform::TrimView(line.substr(eq + 1));
    sections_[section].emplace_back(std::string(key), std::string(value));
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
}

std::string IniStore::Serialize(const std::function<bool(std::string_view)>& keep) const {
  std::string out;
  for (const auto& [section, pairs] : sections_) {
    if (keep && !keep(section)) continue;
    bool header = false;
    for (const Pair& pair : pairs) {
      if (keep && (!keep(pair.first) || !keep(pair.second))) continue;
      if (!header) out += "[" + section + "]\r\n";
      header = true;
      out += pair.first + "=" + pair.second + "\r\n";
    }
  }
  return out;
}

}  // namespace wirra
