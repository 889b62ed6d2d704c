// The desktop's own form of a URL protocol registration: a desktop entry in
// ${XDG_DATA_HOME:-$HOME/.local/share}/applications that handles
// x-scheme-handler/<scheme>, made the default in
// ${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list. Files are written directly.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Desktop file id of the handler of scheme ("tovira-<scheme>-handler.desktop").
std::string SchemeHandlerDesktopId(std::string_view scheme);

// Writes the desktop entry that starts program with the URL as its one
// argument and makes it the scheme's default handler. The scheme must already
// be a valid URL scheme. False when program is not an absolute path, holds
// control characters, or a file cannot be written.
bool RegisterSchemeHandler(std::string_view scheme, std::string_view program);

}  // namespace platform
