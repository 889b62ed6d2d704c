// The registry store: parsing and writing .reg hive files.
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace platform {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

// A hive file as it stands, line by line, with what this layer reads in it.
// Only the line of the value being set changes (or is added, with its key):
// every other line, of whatever kind, is written back byte for byte.
struct HiveText {
  // Each line with its line end; the last may have none.
  std::vector<std::string> lines;
  struct Section {
    std::string path;  // below the hive name
    std::size_t header;  // the "[...]" line
    std::size_t end;     // the line after the section
  };
  struct ValueLines {
    std::size_t section;
    std::size_t first;  // its line, followed by its continuation lines
    std::size_t count;
    std::string name;
    std::optional<std::string> data;  // nullopt: another kind of value
  };
  // Sections of this hive and their values, in file order; filled by Scan.
  std::vector<Section> sections;
  std::vector<ValueLines> values;
};

// Larger hive files are none of ours; they are neither read nor replaced.
constexpr std::size_t kMaxHiveBytes = 16 << 20;

const char* HiveName(RegistryHive hive) {
  return hive == RegistryHive::kLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Key path without outer separators; nullopt when not usable.
std::optional<std::string> NormalizeKey(std::string_view key) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.empty() || HasControl(key) || key.find("\\\\") != std::string_view::npos)
    return std::nullopt;
  return std::string(key);
}

std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Reads a quoted text at s[pos] (pos at the opening quote); moves pos past it.
std::optional<std::string> Unquote(std::string_view s, std::size_t& pos) {
  if (pos >= s.size() || s[pos] != '"') return std::nullopt;
  std::string out;
  for (++pos; pos < s.size(); ++pos) {
    char c = s[pos];
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c == '\\' && pos + 1 < s.size()) {
      char n = s[++pos];
      out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
    } else {
      out += c;
    }
  }
  return std::nullopt;
}

// A line without its line end: "\n", and "\r" before it.
std::string_view Content(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// "\r\n" or "\n"; empty for a last line without one.
std::string_view LineEnd(std::string_view line) {
  if (line.empty() || line.back() != '\n') return {};
  return line.substr(Content(line).size());
}

// A value of another kind goes on to the next line after a backslash.
bool Continues(std::string_view line) {
  const std::string_view text = Content(line);
  return !text.empty() && text.back() == '\\';
}

// The path of a section header "[...]"; blanks, tabs and carriage returns
// after the bracket are allowed, as editors leave them. nullopt for any
// other line.
std::optional<std::string_view> HeaderPath(std::string_view line) {
  const std::size_t last = line.find_last_not_of(" \t\r");
  if (last == std::string_view::npos) return std::nullopt;
  line = line.substr(0, last + 1);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return std::nullopt;
  return line.substr(1, line.size() - 2);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    const std::size_t n = eol == std::string_view::npos ? text.size() : eol + 1;
    lines.emplace_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// Finds the sections of this hive and their values.
void Scan(HiveText& hive, std::string_view hiveName) {
  hive.sections.clear();
  hive.values.clear();
  // The lines belong to the last section found; a header of another hive
  // ends it.
  bool in_section = false;
  bool continued = false;
  for (std::size_t i = 0; i < hive.lines.size(); ++i) {
    const std::string_view line = Content(hive.lines[i]);
    if (continued) {
      ++hive.values.back().count;
      continued = Continues(line);
      continue;
    }
    if (const std::optional<std::string_view> header = HeaderPath(line)) {
      if (in_section) hive.sections.back().end = i;
      const std::string_view path = *header;
      in_section = path.size() > hiveName.size() &&
                   EqualsNoCase(path.substr(0, hiveName.size()), hiveName) &&
                   path[hiveName.size()] == '\\';
      if (in_section)
        hive.sections.push_back(
            {std::string(path.substr(hiveName.size() + 1)), i, hive.lines.size()});
      continue;
    }
    if (!in_section || line.empty()) continue;
    std::string name;
    std::size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else {
      auto n = Unquote(line, pos);
      if (!n) continue;
      name = *n;
    }
    if (pos >= line.size() || line[pos] != '=') continue;
    ++pos;
    std::optional<std::string> data = Unquote(line, pos);
    continued = !data && Continues(line);
    hive.values.push_back({hive.sections.size() - 1, i, 1, std::move(name), std::move(data)});
  }
}

// The line end of new lines: the first line's, as the file has it.
std::string NewLineEnd(const HiveText& hive) {
  const std::string_view end =
      hive.lines.empty() ? std::string_view() : LineEnd(hive.lines.front());
  return end.empty() ? std::string("\n") : std::string(end);
}

// Adds line before lines[at] (after a line that is given its line end when
// it had none).
void InsertLine(HiveText& hive, std::size_t at, std::string line) {
  if (at > 0 && LineEnd(hive.lines[at - 1]).empty()) hive.lines[at - 1] += NewLineEnd(hive);
  hive.lines.insert(hive.lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

const HiveText::Section* LastSection(const HiveText& hive, std::string_view path) {
  const HiveText::Section* found = nullptr;
  for (const HiveText::Section& s : hive.sections)
    if (EqualsNoCase(s.path, path)) found = &s;
  return found;
}

// The value of that name. Of lines that name it more than once the last one
// counts, as an import sets them in turn; writing and reading both take it.
const HiveText::ValueLines* FindValue(const HiveText& hive, std::string_view path,
                                      std::string_view name) {
  const HiveText::ValueLines* found = nullptr;
  for (const HiveText::ValueLines& v : hive.values)
    if (EqualsNoCase(hive.sections[v.section].path, path) && EqualsNoCase(v.name, name)) found = &v;
  return found;
}

// The key and every parent, each added as a section at the end when missing.
const HiveText::Section& CreateKey(HiveText& hive, const std::string& path,
                                   std::string_view hiveName) {
  std::size_t sep = path.find('\\');
  while (true) {
    const std::string_view level = std::string_view(path).substr(0, sep);
    if (LastSection(hive, level) == nullptr) {
      if (hive.lines.empty()) hive.lines.push_back(std::string(kHeader) + NewLineEnd(hive));
      InsertLine(hive, hive.lines.size(), NewLineEnd(hive));
      InsertLine(hive, hive.lines.size(),
                 "[" + std::string(hiveName) + "\\" + std::string(level) + "]" + NewLineEnd(hive));
      Scan(hive, hiveName);
    }
    if (sep == std::string::npos) break;
    sep = path.find('\\', sep + 1);
  }
  return *LastSection(hive, path);
}

void SetValue(HiveText& hive, const std::string& path, const RegistryValue& value,
              std::string_view hiveName) {
  const auto line = [&](std::string_view name, std::string_view end) {
    return (name.empty() ? std::string("@") : Quote(name)) + "=" + Quote(value.data) +
           std::string(end);
  };
  const HiveText::Section& s = CreateKey(hive, path, hiveName);
  if (const HiveText::ValueLines* v = FindValue(hive, path, value.name)) {
    // Its own lines only; the name keeps the case first written.
    const auto first = hive.lines.begin() + static_cast<std::ptrdiff_t>(v->first);
    std::string replaced = line(v->name, LineEnd(hive.lines[v->first + v->count - 1]));
    hive.lines.erase(first, first + static_cast<std::ptrdiff_t>(v->count));
    hive.lines.insert(hive.lines.begin() + static_cast<std::ptrdiff_t>(v->first),
                      std::move(replaced));
  } else {
    // After the section's last line that is not blank, or its last value.
    std::size_t at = s.header + 1;
    for (std::size_t i = s.header + 1; i < s.end; ++i)
      if (!Content(hive.lines[i]).empty()) at = i + 1;
    for (const HiveText::ValueLines& v : hive.values)
      if (&hive.sections[v.section] == &s) at = std::max(at, v.first + v.count);
    // A value cut off at the end of the file would take the line in.
    if (Continues(hive.lines[at - 1])) at = s.header + 1;
    InsertLine(hive, at, line(value.name, NewLineEnd(hive)));
  }
  Scan(hive, hiveName);
}

std::string Join(const HiveText& hive) {
  std::string out;
  for (const std::string& line : hive.lines) out += line;
  return out;
}

// One read-modify-write of the hive files at a time in this process (the
// file lock keeps other processes out).
Mutex& StoreLock() {
  static Mutex lock;
  return lock;
}

// nullopt when the file exists but cannot be read or is refused.
std::optional<HiveText> Load(RegistryHive hive, const std::string& file) {
  const StatusOr<std::optional<std::string>> text = ReadSettingsFile(file, kMaxHiveBytes);
  if (!text.ok()) return std::nullopt;
  HiveText loaded;
  if (*text) loaded.lines = SplitLines(**text);
  Scan(loaded, HiveName(hive));
  return loaded;
}

}  // namespace

std::string RegistryHiveFile(RegistryHive hive) {
  std::string config;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    config = xdg;
  } else {
    std::string home = HomeDir();
    if (home.empty()) return {};
    config = home + "/.config";
  }
  return config + "/tovira/registry/" + HiveName(hive) + ".reg";
}

bool RegistrySetValues(RegistryHive hive, const std::vector<RegistryValue>& values) {
  std::vector<std::pair<std::string, const RegistryValue*>> keyed;
  for (const RegistryValue& v : values) {
    std::optional<std::string> key = NormalizeKey(v.key);
    if (!key) return false;
    keyed.emplace_back(std::move(*key), &v);
  }
  const std::string file = RegistryHiveFile(hive);
  if (file.empty()) return false;
  if (!MakeDirTree(file.substr(0, file.rfind('/')))) return false;

  MutexLock lock(StoreLock());
  FileLock flock(file + ".lock");
  if (!flock.ok()) return false;
  std::optional<HiveText> data = Load(hive, file);
  if (!data) return false;
  for (const auto& [path, v] : keyed) SetValue(*data, path, *v, HiveName(hive));
  return WriteFileAtomic(file, Join(*data), 0600);
}

std::optional<std::string> RegistryGetValue(RegistryHive hive, std::string_view key,
                                            std::string_view name) {
  std::optional<std::string> path = NormalizeKey(key);
  const std::string file = RegistryHiveFile(hive);
  if (!path || file.empty()) return std::nullopt;
  MutexLock lock(StoreLock());
  std::optional<HiveText> data = Load(hive, file);
  if (!data) return std::nullopt;
  const HiveText::ValueLines* v = FindValue(*data, *path, name);
  if (v == nullptr) return std::nullopt;
  return v->data;  // nullopt for a value of another kind
}

bool RegistryKeyExists(RegistryHive hive, std::string_view key) {
  std::optional<std::string> path = NormalizeKey(key);
  const std::string file = RegistryHiveFile(hive);
  if (!path || file.empty()) return false;
  MutexLock lock(StoreLock());
  std::optional<HiveText> data = Load(hive, file);
  return data && LastSection(*data, *path) != nullptr;
}

}  // namespace platform
