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

// The value of key in section, or default_value (trimmed) when the file,
// section or key is missing.
std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view default_value, const std::string& path);

// The value parsed as a decimal integer (leading digits, optional sign), or
// default_value when missing or not a number.
int GetProfileInt(std::string_view section, std::string_view key, int default_value,
                  const std::string& path);

// Sets key=value in section, creating the section (at the end) and the file
// when missing. A nullopt value deletes the key; a nullopt key deletes the
// whole section. The file is rewritten whole through a temporary file and a
// rename. False when the file cannot be read or written.
bool WriteProfileString(std::string_view section, std::optional<std::string_view> key,
                        std::optional<std::string_view> value, const std::string& path);

// Section names in file order; the keys of one section in file order.
std::vector<std::string> GetProfileSectionNames(const std::string& path);
std::vector<std::string> GetProfileKeys(std::string_view section, const std::string& path);

}  // namespace platform
