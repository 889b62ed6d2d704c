// Text helpers shared by every deliverable: code-page conversion, validators
// for account texts, random and GUID texts, bounded copies, search and
// replace, id lists and tokenisers that walk a text without changing it.
//
// A "text" is a zero-terminated byte string; a "bounded buffer" is a
// destination and its size in bytes, terminating zero included. Writers copy
// at most size - 1 bytes and always terminate; a length of 0 means "measure".
// Only ASCII letters are ever case-folded.
#ifndef ZV_COMMON_TEXT_UTILS_H_
#define ZV_COMMON_TEXT_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace common {

// ---- Code pages (kAnsiCodePage is the locale's 8-bit code page) ----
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

// ---- Character classes and validators ----
bool IsNameChar(char c);  // 0-9 A-Z a-z - _
bool IsDigitChar(char c);
char ToLowerChar(char c);
bool IsAllDigits(const char* text);  // 1 to 40 digits
bool IsNameCharsOnly(const char* text);
bool IsNameText(const char* text, size_t max_length, bool default_value);
bool IsMobileNumber(const char* text, size_t length = 0);
bool IsEmailAddress(const char* text);
bool IsProvinceCode(const char* text);
// 0 valid, -1 not 18 characters, -2 bad character, -3 unknown province,
// -5 wrong check character.
int CheckResidentIdNumber(const char* text, size_t length = 0);
bool IsResidentIdNumber(const char* text, size_t length = 0);

enum AccountKind {
  kAccountNumericId = 0,
  kAccountName = 1,
  kAccountMobile = 2,
  kAccountEmail = 3,
  kAccountResidentId = 4,
  kAccountInvalid = 6,
};
int ClassifyAccountString(const char* text);

// ---- Random and unique texts ----
// Writes n characters from 0-9 a-z A-Z and a zero: the buffer holds n + 1
// bytes. The characters come from the kernel's random source.
char* MakeRandomAlnum(char* buffer, size_t n);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters) cut to n
// characters: the buffer holds n + 1 bytes.
char* MakeGuidString(char* buffer, size_t n);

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

// ---- Comma-separated id lists ("12,345,6") ----
bool IdListContains(const std::string& list, const char* id);
bool IdListContainsInt(const std::string& list, int id);
void AddIdsToList(std::string& list, const char* ids);
void AddIdToList(std::string& list, int id);
// Both return the count stored; the array size is given in bytes.
int ParseIdList(const char* text, int64_t* ids, size_t array_bytes);
int ParseIdList32(const char* text, int* ids, size_t array_bytes);

// ---- Tokenisers ----
// Ranges are byte positions in the text. An empty field has last = first - 1.
// Copiers return the finder's result; on false a bounded buffer gets "" and a
// string is emptied.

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

// ---- Numbers ----
unsigned RoundUpToMultiple(unsigned a, unsigned b);
int64_t IntPower(int a, int b);
// "10k", "3MB", "1g", "512b", "512": bytes; 0 for anything else.
uint64_t ParseSizeText(const char* text);

}  // namespace common

#endif  // ZV_COMMON_TEXT_UTILS_H_
