// The registry store: parsing and writing .reg hive files.
#include "platform/registry/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace platform {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";

struct Value {
  std::string name;
  std::string data;
  std::string raw;  // a line of another kind of value, kept as it stands
};
struct Key {
  std::string path;
  std::vector<Value> values;
};
using Hive = std::vector<Key>;  // in file order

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

Hive Parse(std::string_view text, std::string_view hiveName) {
  Hive hive;
  Key* current = nullptr;
  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      std::string_view path = line.substr(1, line.size() - 2);
      current = nullptr;
      if (path.size() > hiveName.size() && EqualsNoCase(path.substr(0, hiveName.size()), hiveName) &&
          path[hiveName.size()] == '\\') {
        hive.push_back({std::string(path.substr(hiveName.size() + 1)), {}});
        current = &hive.back();
      }
      continue;
    }
    if (!current || line.empty()) continue;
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
    auto data = Unquote(line, pos);
    if (!data) {
      // Not a string value: written back unchanged, never read.
      current->values.push_back({std::move(name), {}, std::string(line)});
      continue;
    }
    current->values.push_back({std::move(name), std::move(*data), {}});
  }
  return hive;
}

std::string Format(const Hive& hive, std::string_view hiveName) {
  std::string out(kHeader);
  out += "\n";
  for (const Key& k : hive) {
    out += "\n[";
    out += hiveName;
    out += "\\";
    out += k.path;
    out += "]\n";
    for (const Value& v : k.values) {
      if (!v.raw.empty()) {
        out += v.raw + "\n";
        continue;
      }
      out += v.name.empty() ? std::string("@") : Quote(v.name);
      out += "=";
      out += Quote(v.data);
      out += "\n";
    }
  }
  return out;
}

Key* FindKey(Hive& hive, std::string_view path) {
  for (Key& k : hive)
    if (EqualsNoCase(k.path, path)) return &k;
  return nullptr;
}

// The value of that name. Of lines that name it more than once the last one
// counts, as an import sets them in turn; writing and reading both take it.
Value* FindValue(Key& key, std::string_view name) {
  Value* found = nullptr;
  for (Value& v : key.values)
    if (EqualsNoCase(v.name, name)) found = &v;
  return found;
}

// The key and every parent, created when missing.
Key& CreateKey(Hive& hive, const std::string& path) {
  for (std::size_t sep = path.find('\\'); sep != std::string::npos; sep = path.find('\\', sep + 1))
    if (!FindKey(hive, std::string_view(path).substr(0, sep)))
      hive.push_back({path.substr(0, sep), {}});
  if (Key* k = FindKey(hive, path)) return *k;
  hive.push_back({path, {}});
  return hive.back();
}

// One read-modify-write of the hive files at a time in this process (the
// file lock keeps other processes out).
Mutex& StoreLock() {
  static Mutex lock;
  return lock;
}

// nullopt when the file exists but cannot be read.
std::optional<Hive> Load(RegistryHive hive, const std::string& file) {
  std::optional<std::string> text = ReadSettingsFile(file);
  if (!text) return std::nullopt;
  return Parse(*text, HiveName(hive));
}

}  // namespace

std::optional<std::string> ReadSettingsFile(const std::string& path) {
  constexpr off_t kMaxSize = 16 << 20;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::string();
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxSize) return std::nullopt;
  std::optional<std::string> text = ReadWholeFile(path);
  if (!text || text->size() > static_cast<std::size_t>(kMaxSize)) return std::nullopt;
  return text;
}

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
  std::optional<Hive> data = Load(hive, file);
  if (!data) return false;
  for (const auto& [path, v] : keyed) {
    Key& k = CreateKey(*data, path);
    Value* existing = FindValue(k, v->name);
    if (existing)
      *existing = {existing->name, v->data, {}};
    else
      k.values.push_back({v->name, v->data, {}});
  }
  return WriteFileAtomic(file, Format(*data, HiveName(hive)), 0600);
}

std::optional<std::string> RegistryGetValue(RegistryHive hive, std::string_view key,
                                            std::string_view name) {
  std::optional<std::string> path = NormalizeKey(key);
  const std::string file = RegistryHiveFile(hive);
  if (!path || file.empty()) return std::nullopt;
  MutexLock lock(StoreLock());
  std::optional<Hive> data = Load(hive, file);
  if (!data) return std::nullopt;
  Key* k = FindKey(*data, *path);
  if (!k) return std::nullopt;
  const Value* v = FindValue(*k, name);
  if (v == nullptr || !v->raw.empty()) return std::nullopt;  // missing, or not a string value
  return v->data;
}

bool RegistryKeyExists(RegistryHive hive, std::string_view key) {
  std::optional<std::string> path = NormalizeKey(key);
  const std::string file = RegistryHiveFile(hive);
  if (!path || file.empty()) return false;
  MutexLock lock(StoreLock());
  std::optional<Hive> data = Load(hive, file);
  return data && FindKey(*data, *path) != nullptr;
}

}  // namespace platform
