// Text arrays of host records: read within the array (a host may fill it
// without a terminator), written cut to fit with a terminator.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace talvo {

template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

template <size_t N>
void SetFieldText(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

}  // namespace talvo
