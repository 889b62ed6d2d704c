// Bytes as hexadecimal text and back, for tests that write the bytes they
// expect by hand.
#pragma once

#include <string>
#include <string_view>

namespace zv_test {

// Two digits a byte, upper case unless lower case is asked for.
inline std::string HexText(std::string_view bytes, bool upper = true) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The bytes of a hexadecimal text of either case; a last odd digit is left out.
inline std::string HexBytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

}  // namespace zv_test
