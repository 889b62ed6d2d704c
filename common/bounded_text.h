// Texts in bounded buffers: copy, append, pad, owned copies, trim, case,
// search and replace. A bounded buffer is a destination and its size in
// bytes, terminating zero included; writers copy at most size - 1 bytes and
// always terminate; a length of 0 means "measure". Only ASCII letters are
// ever case-folded.
#pragma once

#include <cstddef>
#include <string>

namespace common {

// The blank of the trims and the tokenisers: ' ' only, never a tab.
inline bool IsBlankChar(char c) { return c == ' '; }

// ---- Copy, pad, case and trim ----
// Null destination or size 0 -> null; null source -> empty text.
char* CopyStringBounded(char* dest, const char* src, size_t size, size_t length = 0);
char* AppendStringBounded(char* text, size_t text_length, const char* addition,
                          size_t addition_length, size_t size);
char* PadString(char* dest, size_t size, const char* src, char fill, size_t width,
                bool right_align);
// *owned is a malloc'ed copy (or null); a new text over 65536 characters is
// refused. SetOwnedString(&p, nullptr) frees it.
bool SetOwnedString(char** owned, const char* text);
// Blanks (' ' only) removed at both ends in place; a text of blanks only
// keeps exactly one (talvo's TrimSpaces empties it instead).
char* TrimSpaces(char* text);
char* ToUpperAscii(char* text);
char* ToLowerAscii(char* text);
char* CopyLowerAscii(const char* src, char* dest, size_t size);
char* CopyFirstWord(const char* src, char* dest, size_t size, bool lower);

// ---- Search and replace ----
bool FindCharFrom(const char* text, char c, size_t* position, size_t start);
bool FindLastChar(const char* text, char c, size_t* position, size_t length = 0);
const char* FindNoCase(const char* text, const char* pattern);
char* ReplaceCharInPlace(char* text, char from, char to);
char* ReplaceCharToBuffer(const char* src, char from, char to, char* dest, size_t size);
char* ReplaceAllToBuffer(const char* src, const char* pattern, const char* replacement,
                         char* dest, size_t size);
void ReplaceAllInString(std::string& text, const char* pattern, const char* replacement);
void ReplaceAllInStringRescan(std::string& text, const char* pattern,
                              const char* replacement);

}  // namespace common
