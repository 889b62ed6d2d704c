// The platform's desktop client as the recorder and the launcher find it:
// its program file in a folder, found by name in any letter case (program
// names are case-blind where the system comes from).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace common {

inline constexpr char kDesktopClientFile[] = "tovira";
inline constexpr char kDesktopClientXpFile[] = "tovira_XP";

// The entry of folder named file_name, or one whose name differs only in
// letter case; nullopt when there is none.
std::optional<std::string> FindDesktopClient(const std::string& folder,
                                             std::string_view file_name = kDesktopClientFile);

}  // namespace common
