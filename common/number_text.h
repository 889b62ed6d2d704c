// Small number helpers: rounding up, integer powers and size texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace common {

unsigned RoundUpToMultiple(unsigned a, unsigned b);
int64_t IntPower(int a, int b);
// "10k", "3MB", "1g", "512b", "512": bytes; 0 for anything else.
uint64_t ParseSizeText(const char* text);

// The value of run number index (from 0) of the digits 0-9 in text, read
// from its first max_digits digits and clamped to INT_MAX; 0 when the text
// has fewer runs. The two GetNumberField variants count differently over it:
// the utility library's from 0 with an empty field 0 before a leading
// non-digit, talvo's from 1 over the runs alone.
int DigitRunValue(std::string_view text, int index, size_t max_digits);

}  // namespace common
