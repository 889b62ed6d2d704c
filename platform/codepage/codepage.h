// Text conversions between code pages through iconv. Code pages are given by
// their Windows numbers; UTF-16 text is std::u16string in native byte order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr unsigned kCodePageAnsi = 0;     // the process locale's charset
inline constexpr unsigned kCodePageGbk = 936;
inline constexpr unsigned kCodePageUtf8 = 65001;

// The charset of the process locale (LC_CTYPE from the environment, read once,
// without changing the process's global locale). The C/POSIX locale counts as
// "UTF-8": file names and texts on Linux are UTF-8 bytes.
const std::string& AnsiCharset();

// The iconv charset name for a code page number (0 = AnsiCharset()), or
// nullopt when the number is unknown here.
std::optional<std::string> CharsetOfCodePage(unsigned code_page);

// Decodes text in the code page; invalid or truncated sequences become U+FFFD.
// An unknown code page gives an empty result.
std::u16string MultiByteToUtf16(unsigned code_page, std::string_view text);

// Encodes UTF-16 into the code page; characters the code page lacks (and lone
// surrogates) become '?'. An unknown code page gives an empty result.
std::string Utf16ToMultiByte(unsigned code_page, std::u16string_view text);

// from -> UTF-16 -> to, with the rules of the two functions above.
std::string ConvertCodePage(unsigned from_code_page, unsigned to_code_page,
                            std::string_view text);

// Shorthands for the usual pairs.
std::string AnsiToUtf8(std::string_view text);
std::string Utf8ToAnsi(std::string_view text);

}  // namespace platform
