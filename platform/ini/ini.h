// INI files with the Windows profile rules: section and key names compare
// without ASCII case, names and values are trimmed of blanks and tabs, a value
// in matching quotes loses them, the first matching section and key count,
// and lines that are no "key=value" (comments, blanks) are kept as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file is read as a settings file (platform/files: a regular file of at
// most kMaxSettingsFileBytes); one that is refused reads as missing.
//
// The value of key in section, or default_value (trimmed) when the file,
// section or key is missing.
std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value, const std::string& path);

// The value's leading decimal integer (optional sign; 0 when the value does
// not start with one), or default_value when the key is missing.
int GetProfileInt(std::string_view section, std::string_view key, int default_value,
                  const std::string& path);

// Sets key=value in section, creating the section (at the end) and the file
// when missing. A nullopt value deletes the key; a nullopt key deletes the
// whole section. The file is rewritten whole through a temporary file and a
// rename; its line endings (CR LF or LF) and a UTF-8 byte-order mark are
// kept, a new file gets LF and mode 0644. Names and values holding a line
// break, a key holding '=', and a section holding ']' are refused, so a value
// can never add keys or sections. False when refused or when the file cannot
// be read or written.
bool WriteProfileString(std::string_view section, std::optional<std::string_view> key,
                        std::optional<std::string_view> value, const std::string& path);

// Why the file is not read (not a regular file, too large, unreadable), for
// the caller's log line; empty when it is read or simply missing.
std::string ProfileFileFault(const std::string& path);

// Section names in file order; the keys of one section in file order.
std::vector<std::string> GetProfileSectionNames(const std::string& path);
std::vector<std::string> GetProfileKeys(std::string_view section, const std::string& path);

}  // namespace platform
