// A small registry store: the keys and string values the programs would keep
// in the Windows registry, one text file per hive under
// ${XDG_CONFIG_HOME:-$HOME/.config}/tovira/registry/ (e.g.
// HKEY_LOCAL_MACHINE.reg), in the .reg text form. Key and value names compare
// without ASCII case, as in the registry; the case first written is kept.
// Every change rewrites the hive file whole (temporary file, fsync, rename)
// under a process lock and an flock, so concurrent writers lose nothing; it
// changes only the lines of the values it sets (and adds their keys), every
// other line stays byte for byte. A hive file is read as a settings file
// (platform/files) of at most 16 MiB: one that is refused is neither read
// nor replaced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegistryHive { kLocalMachine, kCurrentUser };

// The file that holds a hive; empty when there is no home folder.
std::string RegistryHiveFile(RegistryHive hive);

// One string value (REG_SZ): key path with '\\' between names, value name
// ("" is the key's default value) and data.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string data;
};

// Creates the keys (and their parents) and sets the values, all in one
// rewrite of the hive file. False, with nothing changed, when a key path is
// not usable (empty, an empty name between separators, control characters)
// or the file cannot be read or written.
bool RegistrySetValues(RegistryHive hive, const std::vector<RegistryValue>& values);

// The data of a string value; nullopt when the key or value is missing.
std::optional<std::string> RegistryGetValue(RegistryHive hive, std::string_view key,
                                            std::string_view name);

bool RegistryKeyExists(RegistryHive hive, std::string_view key);

}  // namespace platform
