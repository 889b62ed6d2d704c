// Tokenisers that walk a text without changing it. Range finders report
// byte positions in the text (an empty field has last = first - 1); their
// copiers return the finder's result, and on false a bounded buffer gets ""
// and a string is emptied.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace common {

// Token up to the next separator text (or the rest); the cursor moves behind
// it. A null or empty separator never matches, so the token is the rest.
bool NextTokenRange(const char** cursor, const char* separator, size_t* length,
                    bool* separator_found);
bool NextToken(const char** cursor, const char* separator, char* dest, size_t size);
bool NextTokenString(const char** cursor, const char* separator, std::string& out);

bool NthFieldRange(const char* text, char separator, int n, size_t length,
                   ptrdiff_t* first, ptrdiff_t* last);
bool GetNthField(const char* text, char separator, int n, char* dest, size_t size,
                 size_t length = 0);
bool GetNthFieldString(const char* text, char separator, int n, std::string& out,
                       size_t length = 0);

bool NextLineRange(const char** cursor, size_t* length);
bool NextLine(const char** cursor, char* dest, size_t size);
bool NextLineString(const char** cursor, std::string& out);

// key = value, key: value, key="quoted value".
bool KeyValueRange(const char* text, const char* key, ptrdiff_t* first, ptrdiff_t* last);
bool GetKeyValue(const char* text, const char* key, char* dest, size_t size);
bool GetKeyValueString(const char* text, const char* key, std::string& out);

bool FindValueRange(const char* text, const char* start_marker, const char* end_marker,
                    ptrdiff_t* first, ptrdiff_t* last);
bool GetValueBetween(const char* text, const char* start_marker, const char* end_marker,
                     char* dest, size_t size);
bool GetValueBetweenString(const char* text, const char* start_marker,
                           const char* end_marker, std::string& out);

// The text before (before = true) or behind the first occurrence of the
// pattern; when it does not occur, the whole text if whole_text is set.
bool FindPatternRange(const char* text, bool before, bool whole_text, const char* pattern,
                      size_t* start, size_t* length);
bool GetPatternPart(const char* text, bool before, bool whole_text, const char* pattern,
                    char* dest, size_t size);
bool GetPatternPartString(const char* text, bool before, bool whole_text,
                          const char* pattern, std::string& out);

// Null text -> nullopt. "a,,b," with "," gives a, "", b, "" (or a, b when
// skip_empty is set).
std::optional<std::vector<std::string>> SplitString(const char* text, const char* separator,
                                                    bool skip_empty);

}  // namespace common
