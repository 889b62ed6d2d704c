// INI reader and writer with the Windows profile rules.
#include "platform/ini/ini.h"


#include "platform/files/files.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace platform {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) { return TrimView(s, kBlankOrTab); }

// One INI file as lines, each with its own line end, so that a rewrite
// gives back every line it did not change byte for byte.
struct IniLine {
  std::string text;  // without the line end
  std::string_view end;  // "\r\n", "\n", or "" for a last line without one
};

struct IniText {
  std::vector<IniLine> lines;
  bool crlf = false;  // the style of lines this program adds
  bool bom = false;

  static IniText Parse(std::string_view data) {
    IniText ini;
    if (data.substr(0, kBom.size()) == kBom) {
      ini.bom = true;
      data.remove_prefix(kBom.size());
    }
    size_t nl = data.find('\n');
    ini.crlf = nl != std::string_view::npos && nl > 0 && data[nl - 1] == '\r';
    while (!data.empty()) {
      size_t end = data.find('\n');
      if (end == std::string_view::npos) {
        ini.lines.push_back({std::string(data), ""});
        break;
      }
      std::string_view line = data.substr(0, end);
      std::string_view line_end = "\n";
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
        line_end = "\r\n";
      }
      ini.lines.push_back({std::string(line), line_end});
      data.remove_prefix(end + 1);
    }
    return ini;
  }

  std::string_view NewLineEnd() const { return crlf ? "\r\n" : "\n"; }

  // A new line; the line before it gets a line end when it had none (CR LF
  // behind a text that ends in CR, so the CR stays part of the text).
  void Insert(size_t at, std::string text) {
    if (at > 0 && lines[at - 1].end.empty()) {
      lines[at - 1].end = lines[at - 1].text.ends_with('\r') ? "\r\n" : NewLineEnd();
    }
    lines.insert(lines.begin() + static_cast<long>(at), IniLine{std::move(text), NewLineEnd()});
  }

  std::string Join() const {
    std::string out = bom ? std::string(kBom) : std::string();
    for (const IniLine& line : lines) {
      out += line.text;
      out += line.end;
    }
    return out;
  }

  // The section name when the line is a section header.
  static std::optional<std::string_view> SectionOf(std::string_view line) {
    std::string_view t = Trim(line);
    if (t.empty() || t[0] != '[') return std::nullopt;
    t.remove_prefix(1);
    size_t close = t.find(']');
    return Trim(t.substr(0, close));
  }

  // Key and value when the line is "key=value" (comment lines are not).
  static bool KeyValueOf(std::string_view line, std::string_view* key, std::string_view* value) {
    std::string_view t = Trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    *key = Trim(t.substr(0, eq));
    *value = Trim(t.substr(eq + 1));
    return true;
  }

  // [first, last) line range of the section's body; first = header + 1.
  // Returns false when the section is missing.
  bool FindSection(std::string_view section, size_t* header, size_t* end) const {
    for (size_t i = 0; i < lines.size(); ++i) {
      std::optional<std::string_view> name = SectionOf(lines[i].text);
      if (!name || !EqualsNoCase(*name, section)) continue;
      size_t j = i + 1;
      while (j < lines.size() && !SectionOf(lines[j].text)) ++j;
      *header = i;
      *end = j;
      return true;
    }
    return false;
  }

  std::optional<size_t> FindKey(size_t header, size_t end, std::string_view key) const {
    for (size_t i = header + 1; i < end; ++i) {
      std::string_view k, v;
      if (KeyValueOf(lines[i].text, &k, &v) && EqualsNoCase(k, key)) return i;
    }
    return std::nullopt;
  }
};

std::optional<IniText> Load(const std::string& path) {
  const StatusOr<std::optional<std::string>> data = ReadSettingsFile(path, kMaxSettingsFileBytes);
  if (!data.ok() || !*data) return std::nullopt;
  return IniText::Parse(**data);
}

std::string Unquote(std::string_view value) {
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return std::string(value);
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

Mutex g_write_mutex;  // one read-modify-write at a time in this process

}  // namespace

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value, const std::string& path) {
  try {
    std::optional<IniText> ini = Load(path);
    size_t header, end;
    if (ini && ini->FindSection(Trim(section), &header, &end)) {
      if (std::optional<size_t> line = ini->FindKey(header, end, Trim(key))) {
        std::string_view k, v;
        IniText::KeyValueOf(ini->lines[*line].text, &k, &v);
        return Unquote(v);
      }
    }
    return std::string(Trim(default_value));
  } catch (...) {
    return {};
  }
}

int GetProfileInt(std::string_view section, std::string_view key, int default_value,
                  const std::string& path) {
  // A value that cannot be the default tells a missing key from an empty one.
  static constexpr std::string_view kMissing = "\x01missing";
  std::string value = GetProfileString(section, key, kMissing, path);
  if (value == kMissing) return default_value;
  return ParseLeadingInt(value);
}

bool WriteProfileString(std::string_view section, std::optional<std::string_view> key,
                        std::optional<std::string_view> value, const std::string& path) {
  section = Trim(section);
  if (key) key = Trim(*key);
  if (value) value = Trim(*value);
  if (section.empty() || HasLineBreak(section) || section.find(']') != std::string_view::npos) {
    return false;
  }
  if (key && (key->empty() || HasLineBreak(*key) || key->find('=') != std::string_view::npos ||
              (*key)[0] == '[' || (*key)[0] == ';')) {
    return false;
  }
  if (value && HasLineBreak(*value)) return false;
  try {
    MutexLock lock(g_write_mutex);
    IniText ini;
    if (PathExists(path)) {
      std::optional<IniText> loaded = Load(path);
      if (!loaded) return false;
      ini = std::move(*loaded);
    }
    size_t header, end;
    bool found = ini.FindSection(section, &header, &end);
    if (!key) {
      if (!found) return true;
      ini.lines.erase(ini.lines.begin() + static_cast<long>(header), ini.lines.begin() + static_cast<long>(end));
    } else if (!value) {
      if (!found) return true;
      std::optional<size_t> line = ini.FindKey(header, end, *key);
      if (!line) return true;
      ini.lines.erase(ini.lines.begin() + static_cast<long>(*line));
    } else {
      std::string entry = std::string(*key) + "=" + std::string(*value);
      if (!found) {
        ini.Insert(ini.lines.size(), "[" + std::string(section) + "]");
        ini.Insert(ini.lines.size(), entry);
      } else if (std::optional<size_t> line = ini.FindKey(header, end, *key)) {
        ini.lines[*line].text = entry;  // keeps its own line end
      } else {
        // After the section's last non-blank line, before blank separators.
        size_t at = end;
        while (at > header + 1 && Trim(ini.lines[at - 1].text).empty()) --at;
        ini.Insert(at, entry);
      }
    }
    return WriteFileAtomic(path, ini.Join(), 0644);
  } catch (...) {
    return false;
  }
}

std::string ProfileFileFault(const std::string& path) {
  return ReadSettingsFile(path, kMaxSettingsFileBytes).status().message();
}

std::vector<std::string> GetProfileSectionNames(const std::string& path) {
  std::vector<std::string> names;
  try {
    if (std::optional<IniText> ini = Load(path)) {
      for (const IniLine& line : ini->lines) {
        if (std::optional<std::string_view> name = IniText::SectionOf(line.text)) names.emplace_back(*name);
      }
    }
  } catch (...) {
  }
  return names;
}

std::vector<std::string> GetProfileKeys(std::string_view section, const std::string& path) {
  std::vector<std::string> keys;
  try {
    std::optional<IniText> ini = Load(path);
    size_t header, end;
    if (ini && ini->FindSection(Trim(section), &header, &end)) {
      for (size_t i = header + 1; i < end; ++i) {
        std::string_view k, v;
        if (IniText::KeyValueOf(ini->lines[i].text, &k, &v)) keys.emplace_back(k);
      }
    }
  } catch (...) {
  }
  return keys;
}

}  // namespace platform
