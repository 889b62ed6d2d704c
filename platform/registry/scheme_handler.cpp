// Desktop entry and mimeapps.list association of a URL scheme handler.
#include "platform/registry/scheme_handler.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/registry/registry.h"

namespace platform {
namespace {

std::string XdgDir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return v;
  std::string home = HomeDir();
  return home.empty() ? std::string() : home + "/" + fallback;
}

// One argument of an Exec line: quoted, with the characters that are special
// inside quotes escaped, then the value-level escaping of backslashes, and
// '%' doubled so that no field code can be injected.
std::string ExecArgument(std::string_view arg) {
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
  return out;
}

// Sets key=value in section of an INI-like text, keeping every other line.
std::string SetIniValue(const std::string& text, std::string_view section, std::string_view key,
                        std::string_view value) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t eol = text.find('\n', start);
    if (eol == std::string::npos) eol = text.size();
    lines.push_back(text.substr(start, eol - start));
    start = eol + 1;
  }
  const std::string header = "[" + std::string(section) + "]";
  const std::string entry = std::string(key) + "=" + std::string(value);
  bool inSection = false;
  std::optional<std::size_t> lastInSection, keyLine;
  for (std::size_t i = 0; i < lines.size() && !keyLine; ++i) {
    const std::string& l = lines[i];
    if (!l.empty() && l.front() == '[') {
      if (inSection) break;
      inSection = l == header;
      if (inSection) lastInSection = i;
      continue;
    }
    if (!inSection) continue;
    std::size_t eq = l.find('=');
    std::string_view name = std::string_view(l).substr(0, eq);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (eq != std::string::npos && name == key)
      keyLine = i;
    else if (!l.empty())
      lastInSection = i;
  }
  if (keyLine) {
    lines[*keyLine] = entry;
  } else if (lastInSection) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastInSection + 1), entry);
  } else {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.push_back(header);
    lines.push_back(entry);
  }
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::mutex& MimeAppsLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::string SchemeHandlerDesktopId(std::string_view scheme) {
  std::string id = "tovira-";
  for (char c : scheme) id += c == '+' ? '_' : c;
  return id + "-handler.desktop";
}

std::string DesktopEntryValue(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c == '\t')
      out += "\\t";
    else if (c == ' ' && i == 0)
      out += "\\s";
    else
      out += c;
  }
  return out;
}

bool SchemeHandlerCanBeRegistered(std::string_view program) {
  if (program.empty() || program.front() != '/') return false;
  for (unsigned char c : program)
    if (c < 0x20 || c == 0x7f) return false;
  const std::string apps = XdgDir("XDG_DATA_HOME", ".local/share");
  const std::string config = XdgDir("XDG_CONFIG_HOME", ".config");
  if (apps.empty() || config.empty()) return false;
  return MakeDirTree(apps + "/applications") && MakeDirTree(config);
}

bool RegisterSchemeHandler(std::string_view scheme, std::string_view program) {
  if (!SchemeHandlerCanBeRegistered(program)) return false;
  const std::string appsDir = XdgDir("XDG_DATA_HOME", ".local/share") + "/applications";
  const std::string config = XdgDir("XDG_CONFIG_HOME", ".config");

  const std::string id = SchemeHandlerDesktopId(scheme);
  const std::string name = DesktopEntryValue(program.substr(program.rfind('/') + 1));
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + name +
                      "\nExec=" + ExecArgument(program) + " %u\nTerminal=false\nNoDisplay=true\n"
                      "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  if (!WriteFileAtomic(appsDir + "/" + id, entry, 0644)) return false;

  std::lock_guard<std::mutex> lock(MimeAppsLock());
  const std::string mimeapps = config + "/mimeapps.list";
  std::optional<std::string> old = ReadSettingsFile(mimeapps);
  if (!old) return false;
  std::string text = std::move(*old);
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  text = SetIniValue(text, "Default Applications", mime, id);
  text = SetIniValue(text, "Added Associations", mime, id + ";");
  return WriteFileAtomic(mimeapps, text, 0644);
}

}  // namespace platform
