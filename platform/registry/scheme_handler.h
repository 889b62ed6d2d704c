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

// Everything RegisterSchemeHandler needs before it writes: program is an
// absolute path without control characters, and the entry's and the
// association's folders exist (made when missing). A caller that writes
// other keys of the same registration asks this first, so that a refused
// call leaves nothing behind.
bool SchemeHandlerCanBeRegistered(std::string_view program);

// Writes the desktop entry that starts program with the URL as its one
// argument and makes it the scheme's default handler. The scheme must already
// be a valid URL scheme. False when SchemeHandlerCanBeRegistered is, or a
// file cannot be written.
bool RegisterSchemeHandler(std::string_view scheme, std::string_view program);

// A text as a desktop entry's string value: backslash, line breaks, tab and
// a leading blank escaped, so that it stays one value on one line.
std::string DesktopEntryValue(std::string_view text);

}  // namespace platform
