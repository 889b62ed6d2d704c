// Code-page conversions, all through UTF-16.
#include "common/code_pages.h"

#include <cstring>

#include "platform/codepage/codepage.h"

namespace common {

void MultiByteToWideText(unsigned code_page, const std::string& in, std::u16string& out) {
  out = platform::MultiByteToUtf16(code_page, in);
}

void WideToMultiByteText(unsigned code_page, const std::u16string& in, std::string& out) {
  out = platform::Utf16ToMultiByte(code_page, in);
}

// There is no direct conversion: the text passes through UTF-16, and an empty result from either
// step leaves out empty.
void AnsiToUtf8(std::string& out, const std::string& in) {
  std::u16string wide;
  MultiByteToWideText(kAnsiCodePage, in, wide);
  WideToMultiByteText(kUtf8CodePage, wide, out);
}

void Utf8ToAnsi(std::string& out, const std::string& in) {
  std::u16string wide;
  MultiByteToWideText(kUtf8CodePage, in, wide);
  WideToMultiByteText(kAnsiCodePage, wide, out);
}

std::string AnsiToUtf8String(const std::string& in) {
  std::string out;
  AnsiToUtf8(out, in);
  return out;
}

std::string Utf8ToAnsiString(const std::string& in) {
  std::string out;
  Utf8ToAnsi(out, in);
  return out;
}

bool IsUtf8Text(const char* text, size_t length) {
  if (text == nullptr) return false;
  if (length == 0) length = strlen(text);
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  bool multi_byte = false;
  size_t i = 0;
  while (i < length) {
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    // The lead byte fixes the sequence length, up to 6 bytes. 0xFE and 0xFF never lead, and a
    // stray continuation byte (0x80 to 0xBF) as a lead gives false.
    if (c >= 0xFE) return false;
    if (c >= 0xFC) n = 6;
    else if (c >= 0xF8) n = 5;
    else if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    else return false;
    // Written as a subtraction so that a sequence cut off by the end fails without i + n
    // overflowing.
    if (n > length - i) return false;
    for (size_t k = 1; k < n; ++k) {
      // Every following byte must be a continuation byte from 0x80 to 0xBF. For example, C3 A9
      // passes with n = 2.
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    multi_byte = true;
    i += n;
  }
  return multi_byte;
}

std::string EnsureUtf8(const std::string& in) {
  // Plain ASCII is not UTF-8 by this test, so it too goes through the ANSI-to-UTF-8 conversion.
  if (IsUtf8Text(in.c_str(), in.size())) return in;
  return AnsiToUtf8String(in);
}

std::string EnsureAnsi(const std::string& in) {
  // Only text with a well-formed multi-byte sequence is converted; plain ASCII is returned as it
  // is.
  if (IsUtf8Text(in.c_str(), in.size())) return Utf8ToAnsiString(in);
  return in;
}

}  // namespace common
