// Random and unique texts: random letters and digits, GUID texts.
#pragma once

#include <cstddef>

namespace common {

// Writes n characters from 0-9 a-z A-Z and a zero: the buffer holds n + 1
// bytes. The characters come from the kernel's random source; when it fails
// the buffer is zero-filled and the result is null, never a shorter text.
char* MakeRandomAlnum(char* buffer, size_t n);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters) cut to n
// characters: the buffer holds n + 1 bytes.
char* MakeGuidString(char* buffer, size_t n);

}  // namespace common
