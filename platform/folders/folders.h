// The user's and the program's well-known folders, and folder creation.
// Paths are returned without a trailing '/' unless stated otherwise.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Folder of the running program file (readlink /proc/self/exe) with a
// trailing '/'; inside a shared library this is the host program's folder.
// Empty when it cannot be read.
std::string ProgramDir();

// $HOME, else the password database's home folder; empty when neither.
std::string HomeDir();

// XDG_DOCUMENTS_DIR from ${XDG_CONFIG_HOME:-$HOME/.config}/user-dirs.dirs
// ($HOME expanded; an absolute path without zero bytes), else
// $HOME/Documents. Not checked for existence; empty when there is no home
// folder.
std::string DocumentsDir();

// XDG_DESKTOP_DIR, else $HOME/Desktop; as DocumentsDir.
std::string DesktopDir();

// user-dirs.dirs is read as a settings file (platform/files): a file that is
// not a regular file of at most kMaxSettingsFileBytes is not read, and the
// defaults hold. Why the file is refused, with its path, for the log of a
// program whose log lies in these folders; empty when it is read or missing.
std::string UserDirsFault();

// $HOME/tovira: the data folder used when Documents is unavailable. Not
// created here.
std::string FallbackDataDir();

// The folder that holds the system's data folders: the Documents folder when
// it is an existing folder, else FallbackDataDir(), else "/tmp/tovira-<uid>"
// (either created when missing). Decided on the first call and kept for the
// process; never empty.
const std::string& DataRootDir();

// The data folders inside it: the recorder's, the updater's and the
// launcher's, and the one of the network, resource and update libraries.
inline constexpr char kToviraFiles[] = "ToviraFiles";
inline constexpr char kZarvikFiles[] = "ZarvikFiles";

// DataRootDir() + "/" + name + "/", the last level created when missing.
std::string DataFolder(std::string_view name);

// $XDG_RUNTIME_DIR when it names an existing folder by an absolute path,
// else empty.
std::string RuntimeDir();

// Creates one folder level with mode 0700. True when the folder exists
// afterwards (created now or already there).
bool MakeDir(const std::string& path);

// Creates the folder and every missing parent (each with mode 0700). True
// when the folder exists afterwards.
bool MakeDirTree(const std::string& path);

}  // namespace platform
