// The updater's flow apart from its window: what the arguments ask for, the
// small update's copy of the ready files, the steps of the progress bar and
// what is started once an update is done. Nothing here needs a display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update_flow {

enum Kind { kNone = 0, kLittle = 1, kBig = 2 };

// What the arguments ask for. "update_little_version <version>" names a small
// update, "update_big_version <url> <size> [<digest>]" a big one; anything
// else names none, and refusal then holds the log line that says why.
struct Request {
  Kind kind = kNone;
  std::string version;  // small update: a dotted version
  std::string url;      // big update: the installer
  std::string size;     // big update: the installer's size as given
  std::string digest;   // big update: the installer's digest as given, or empty
  std::string refusal;
};
Request ParseRequest(const std::vector<std::string>& args);

// Digits joined by single dots that fit novaq's version field, such as 2.3.9.
bool IsDottedVersion(std::string_view version);

// The installer size argument by the offer's rule, or 0: the size is not
// known and the download asks the server for it. False when it is no size.
bool ParseInstallerSize(std::string_view text, int64_t* size);

// A digest an installer can be held to: SHA-256 as 64 hexadecimal digits or
// MD5 as 32.
bool IsInstallerDigest(std::string_view digest);
// True when the file's bytes have that digest (hexadecimal digits in either
// case); false for a digest that is none, so an installer that came without
// one is never run.
bool InstallerMatchesDigest(const std::string& path, std::string_view digest);

// [version] version= in config/ver.ini beside the program; false when the
// version is no dotted version or the file cannot be written.
bool WriteLocalVersion(std::string_view version);

// The data folder's "update/tovira_setup.exe"; the folder is made when missing.
std::string SetupFilePath();

// novaq's database of the ready file set.
std::string DatabasePath();

// The small update: novaq's ready files put in place in the program folder,
// and with them ver.ini naming version (ready_set_install.h). In a program
// folder whose interrupted install cannot be completed only files of that
// version are copied (their copy replaces that install); without them the
// update fails.
struct CopyOutcome {
  std::vector<std::string> items;  // "<ready file>*<target>*<true|false>"
  int result = 0;                  // StartCopy's result; 0 when nothing was to copy
  std::string text;                // StartCopy's outcome text
  bool failed = false;
};
CopyOutcome InstallReadyFiles(std::string_view version);

// The bar's new value for a progress event (expected size, bytes so far), or
// none when it stays: whole percents above 5 only, at least one more than the
// last value set.
std::optional<int> NextPercent(int32_t expected, int32_t so_far, int last_percent);

// After a finished update: novaq's database goes, then a big update starts the
// installer (only when it holds exactly setup_size bytes, unless that is 0:
// novaq then held the download to the size the server gave; as a program of
// its own, runnable by its owner alone) and a small one the launcher. True
// when a program was started.
bool FinishUpdate(Kind kind, int64_t setup_size);

}  // namespace update_flow
