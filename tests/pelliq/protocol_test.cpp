// The URL protocol registration: the class keys in the registry store's hive
// file, the desktop entry of the scheme handler and its association.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "net_layer/pelliq/pelliq.h"
#include "pelliq/program_folder.h"

using namespace pelliq_test;

namespace {

// The registry store's hive file under the case's HOME.
std::string HiveFile() { return HomeDir() + "/.config/tovira/registry/HKEY_LOCAL_MACHINE.reg"; }
// One desktop entry per scheme, named after the scheme.
std::string DesktopFile(const std::string& scheme) {
  return HomeDir() + "/.local/share/applications/tovira-" + scheme + "-handler.desktop";
}
std::string MimeApps() { return HomeDir() + "/.config/mimeapps.list"; }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A return of 1 means the registration was written, 0 that it was refused or failed.
TEST(PelliqProtocol, WritesClassKeysAndSchemeHandler) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  auto reg = PELLIQ_FN(lib, InitZarvikProtocolInReg);
  ASSERT_EQ(reg("zarvk", "/opt/tovira/host"), 1);
  const std::string hive = ReadFile(HiveFile());
  // The URL Protocol value holds the quoted program and "%1", written into the hive with each
  // inner quote as \".
  EXPECT_TRUE(Contains(hive,
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\zarvk]\n"
                       "@=\"zarvk\"\n"
                       "\"URL Protocol\"=\"\\\"/opt/tovira/host\\\" \\\"%1\\\"\"\n"))
      << hive;
  // The icon is the program path followed by ",0".
  EXPECT_TRUE(Contains(hive,
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\zarvk\\DefaultIcon]\n"
                       "@=\"/opt/tovira/host,0\"\n"))
      << hive;
  EXPECT_TRUE(Contains(hive,
                       "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\zarvk\\Shell\\Open\\Command]\n"
                       "@=\"\\\"/opt/tovira/host\\\" \\\"%1\\\"\"\n"))
      << hive;

  const std::string desktop = ReadFile(DesktopFile("zarvk"));
  EXPECT_TRUE(Contains(desktop, "[Desktop Entry]\n")) << desktop;
  EXPECT_TRUE(Contains(desktop, "\nType=Application\n")) << desktop;
  // The desktop entry passes the URL to the quoted program as %u.
  EXPECT_TRUE(Contains(desktop, "\nExec=\"/opt/tovira/host\" %u\n")) << desktop;
  EXPECT_TRUE(Contains(desktop, "\nMimeType=x-scheme-handler/zarvk;\n")) << desktop;
  const std::string mime = ReadFile(MimeApps());
  EXPECT_TRUE(Contains(mime, "[Default Applications]\nx-scheme-handler/zarvk="
                             "tovira-zarvk-handler.desktop\n"))
      << mime;

  // Calling again changes nothing.
  ASSERT_EQ(reg("zarvk", "/opt/tovira/host"), 1);
  EXPECT_EQ(ReadFile(HiveFile()), hive);
  EXPECT_EQ(ReadFile(MimeApps()), mime);
  EXPECT_EQ(ReadFile(DesktopFile("zarvk")), desktop);
}

// The mimeapps.list already holds another default and an Added Associations group, and both must
// survive.
TEST(PelliqProtocol, KeepsOtherKeysAndAssociations) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  WriteFile(MimeApps(), "[Default Applications]\ntext/html=firefox.desktop\n\n"
                        "[Added Associations]\nimage/png=gimp.desktop;\n");
  Library lib;
  auto reg = PELLIQ_FN(lib, InitZarvikProtocolInReg);
  ASSERT_EQ(reg("first", "/p/a"), 1);
  ASSERT_EQ(reg("second.x+y-z", "/p/b"), 1);
  // Registering "first" again replaces /p/a with /p/c, so no trace of /p/a stays in the hive.
  ASSERT_EQ(reg("first", "/p/c"), 1);
  const std::string hive = ReadFile(HiveFile());
  EXPECT_TRUE(Contains(hive, "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\second.x+y-z]\n"
                             "@=\"second.x+y-z\"\n"));
  EXPECT_TRUE(Contains(hive, "\\first\\DefaultIcon]\n@=\"/p/c,0\"\n"));
  EXPECT_FALSE(Contains(hive, "/p/a"));
  const std::string mime = ReadFile(MimeApps());
  EXPECT_TRUE(Contains(mime, "text/html=firefox.desktop\n"));
  EXPECT_TRUE(Contains(mime, "image/png=gimp.desktop;\n"));
  EXPECT_TRUE(Contains(mime, "x-scheme-handler/first=tovira-first-handler.desktop\n"));
  // '+' is kept in the scheme key but becomes '_' in the desktop file name.
  EXPECT_TRUE(Contains(mime, "x-scheme-handler/second.x+y-z=tovira-second.x_y-z-handler.desktop\n"));
  EXPECT_TRUE(Exists(DesktopFile("second.x_y-z")));
  // The existing Default Applications group is extended; a second one is never added.
  EXPECT_EQ(mime.find("[Default Applications]"), mime.rfind("[Default Applications]"));
}

TEST(PelliqProtocol, CommandTextCutAndExecQuoted) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  auto reg = PELLIQ_FN(lib, InitZarvikProtocolInReg);
  const std::string longPath = "/" + std::string(400, 'd') + "/host";
  ASSERT_EQ(reg("longp", longPath.c_str()), 1);
  const std::string hive = ReadFile(HiveFile());
  // The path is 406 characters, and the stored command is cut to 299 characters: the opening quote
  // and the start of the path. The closing quote and "%1" fall off.
  const std::string cutCommand = ("\"" + longPath).substr(0, 299);
  EXPECT_TRUE(Contains(hive, "\"URL Protocol\"=\"\\" + cutCommand + "\"\n"));
  // The icon value is cut to 299 characters too, losing ",0".
  EXPECT_TRUE(Contains(hive, "DefaultIcon]\n@=\"" + longPath.substr(0, 299) + "\"\n"));

  ASSERT_EQ(reg("odd", "/opt/my $app/\"q\" 100%/h\\x"), 1);
  // Per the expected text, '$' and '"' each get two backslashes before them, '%' becomes "%%", and
  // one backslash becomes four, as in h\x written as h\\\\x.
  EXPECT_TRUE(Contains(ReadFile(DesktopFile("odd")),
                       "\nExec=\"/opt/my \\\\$app/\\\\\"q\\\\\" 100%%/h\\\\\\\\x\" %u\n"))
      << ReadFile(DesktopFile("odd"));
}

// Only URL schemes are registered; anything else could name another key.
TEST(PelliqProtocol, RefusesWhatIsNoScheme) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  auto reg = PELLIQ_FN(lib, InitZarvikProtocolInReg);
  // A leading digit or dash, separators, blanks, "..", a newline and a non-ASCII letter are all
  // refused.
  for (const char* bad : {"", "1abc", "a\\b", "a/b", "a b", "..", "-x", "zarvik\\Shell",
                          "a\nb", "é"})
    EXPECT_EQ(reg(bad, "/opt/host"), 0) << bad;
  EXPECT_EQ(reg(nullptr, "/opt/host"), 0);
  // 129 characters are refused; 128 are accepted below.
  EXPECT_EQ(reg(std::string(129, 'a').c_str(), "/opt/host"), 0);
  EXPECT_EQ(reg("ok", nullptr), 0);
  EXPECT_EQ(reg("ok", ""), 0);
  // None of the refused calls wrote the hive.
  EXPECT_FALSE(Exists(HiveFile()));
  EXPECT_EQ(reg(std::string(128, 'a').c_str(), "/opt/host"), 1);
}

// A program path that cannot be registered, or a desktop folder that
// cannot be made, is found before anything is written.
TEST(PelliqProtocol, RefusedCallLeavesNothingBehind) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  auto reg = PELLIQ_FN(lib, InitZarvikProtocolInReg);
  // Relative program paths and paths with a newline, tab or DEL are refused.
  for (const char* bad : {"relative/host", "host", "/opt/a\nb", "/opt/tab\there", "/opt/del\x7f"})
    EXPECT_EQ(reg("zarvk", bad), 0) << bad;
  // A file in place of the XDG_DATA_HOME folder makes the desktop folder impossible to create.
  WriteFile(HomeDir() + "/blocker", "a file where a folder should be");
  setenv("XDG_DATA_HOME", (HomeDir() + "/blocker/data").c_str(), 1);
  EXPECT_EQ(reg("zarvk", "/opt/host"), 0);
  unsetenv("XDG_DATA_HOME");
  // Neither the hive nor mimeapps.list exists afterwards, so the check ran before any write.
  EXPECT_FALSE(Exists(HiveFile()));
  EXPECT_FALSE(Exists(DesktopFile("zarvk")));
  EXPECT_FALSE(Exists(MimeApps()));
}

// The menu name is the program's file name as one escaped value.
TEST(PelliqProtocol, DesktopEntryNameIsEscaped) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  Library lib;
  auto reg = PELLIQ_FN(lib, InitZarvikProtocolInReg);
  // The path holds a literal backslash and 'n'; the backslash is doubled in Name.
  ASSERT_EQ(reg("esc", "/opt/x/my\\nhost"), 1);
  std::string desktop = ReadFile(DesktopFile("esc"));
  EXPECT_TRUE(Contains(desktop, "\nName=my\\\\nhost\nExec=")) << desktop;
  // A leading space in the name is written as \s.
  ASSERT_EQ(reg("esc", "/opt/x/ lead"), 1);
  desktop = ReadFile(DesktopFile("esc"));
  EXPECT_TRUE(Contains(desktop, "\nName=\\slead\nExec=")) << desktop;
}

// A registration that cannot be written reports failure.
TEST(PelliqProtocol, UnwritableStoreFails) {
  PELLIQ_ENTER_PROGRAM_FOLDER(ConfigFiles{});
  // A file in place of the XDG_CONFIG_HOME folder blocks the registry store.
  WriteFile(HomeDir() + "/blocker", "a file where a folder should be");
  setenv("XDG_CONFIG_HOME", (HomeDir() + "/blocker/config").c_str(), 1);
  Library lib;
  EXPECT_EQ(PELLIQ_FN(lib, InitZarvikProtocolInReg)("zarvk", "/opt/host"), 0);
  unsetenv("XDG_CONFIG_HOME");
  // With the store free again, a blocked data folder fails the call instead.
  setenv("XDG_DATA_HOME", (HomeDir() + "/blocker/data").c_str(), 1);
  EXPECT_EQ(PELLIQ_FN(lib, InitZarvikProtocolInReg)("zarvk", "/opt/host"), 0);
  // A relative program path is refused in the same setting.
  EXPECT_EQ(PELLIQ_FN(lib, InitZarvikProtocolInReg)("zarvk", "relative/host"), 0);
}

}  // namespace
