// Code-page conversions of the shared utility library: the locale's 8-bit
// code page ("ANSI"), UTF-8 and UTF-16, and the UTF-8 test.
#pragma once

#include <cstddef>
#include <string>

namespace common {

inline constexpr unsigned kAnsiCodePage = 0;     // CP_ACP
inline constexpr unsigned kGbkCodePage = 936;
inline constexpr unsigned kUtf8CodePage = 65001;

// Converts the whole text; the result is empty when it cannot be converted.
void MultiByteToWideText(unsigned code_page, const std::string& in, std::u16string& out);
void WideToMultiByteText(unsigned code_page, const std::u16string& in, std::string& out);
void AnsiToUtf8(std::string& out, const std::string& in);
void Utf8ToAnsi(std::string& out, const std::string& in);
std::string AnsiToUtf8String(const std::string& in);
std::string Utf8ToAnsiString(const std::string& in);
// True only when at least one well-formed multi-byte sequence occurs and none
// is malformed; plain ASCII and the empty text are false.
bool IsUtf8Text(const char* text, size_t length = 0);
std::string EnsureUtf8(const std::string& in);
std::string EnsureAnsi(const std::string& in);

}  // namespace common
