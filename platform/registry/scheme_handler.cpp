// Desktop entry and mimeapps.list association of a URL scheme handler.
#include "platform/registry/scheme_handler.h"

#include <cstdlib>

#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/ini/ini.h"
#include "platform/registry/registry.h"
#include "platform/sync/mutex.h"

namespace platform {
namespace {

// The variable counts only when it holds an absolute path; otherwise the folder is home plus the
// fallback, or empty without a home folder, which SchemeHandlerCanBeRegistered takes as a refusal.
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
  // The first pass quotes the argument and escapes the characters special inside quotes; the
  // second doubles every backslash, including those just added, and every '%'. E.g. a"b gives
  // "a\"b", then "a\\"b"; 50% gives "50%%".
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

// One change of mimeapps.list at a time in this process.
Mutex& MimeAppsLock() {
  static Mutex lock;
  return lock;
}

}  // namespace

std::string SchemeHandlerDesktopId(std::string_view scheme) {
  std::string id = "tovira-";
  // Each '+' becomes '_' and every other character is kept, so "web+x" gives
  // "tovira-web_x-handler.desktop".
  for (char c : scheme) id += c == '+' ? '_' : c;
  return id + "-handler.desktop";
}

std::string DesktopEntryValue(std::string_view text) {
  std::string out;
  // Only a blank at index 0 becomes \s; later blanks stay as they are, so " a b" gives "\sa b".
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
  // Bytes below 0x20 and DEL are refused, so the path cannot break the entry's lines.
  for (unsigned char c : program)
    if (c < 0x20 || c == 0x7f) return false;
  const std::string apps = XdgDir("XDG_DATA_HOME", ".local/share");
  const std::string config = XdgDir("XDG_CONFIG_HOME", ".config");
  if (apps.empty() || config.empty()) return false;
  // Both folders are made here, so a refusal comes before RegisterSchemeHandler writes anything.
  return MakeDirTree(apps + "/applications") && MakeDirTree(config);
}

bool RegisterSchemeHandler(std::string_view scheme, std::string_view program) {
  if (!SchemeHandlerCanBeRegistered(program)) return false;
  const std::string appsDir = XdgDir("XDG_DATA_HOME", ".local/share") + "/applications";
  const std::string config = XdgDir("XDG_CONFIG_HOME", ".config");

  const std::string id = SchemeHandlerDesktopId(scheme);
  // The name is the last path component; rfind cannot miss, since the program starts with '/'.
  const std::string name = DesktopEntryValue(program.substr(program.rfind('/') + 1));
  std::string entry = "[Desktop Entry]\nType=Application\nName=" + name +
                      "\nExec=" + ExecArgument(program) + " %u\nTerminal=false\nNoDisplay=true\n"
                      "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  if (!WriteFileAtomic(appsDir + "/" + id, entry, 0644)) return false;

  // Held across both writes, so that two registrations in this process do not interleave their
  // changes of mimeapps.list.
  MutexLock lock(MimeAppsLock());
  const std::string mimeapps = config + "/mimeapps.list";
  const std::string mime = "x-scheme-handler/" + std::string(scheme);
  // The id becomes the default and is also listed, with the list's trailing ';', under the added
  // associations; the second write is skipped when the first fails.
  return WriteProfileString("Default Applications", mime, id, mimeapps) &&
         WriteProfileString("Added Associations", mime, id + ";", mimeapps);
}

}  // namespace platform
