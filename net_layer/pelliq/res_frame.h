// Folders, paths and small text operations shared by every table and record
// file of the library. All folder texts end with '/'.
#ifndef PELLIQ_RES_FRAME_H_
#define PELLIQ_RES_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pelliq {

// Folder of the host program (not of this library), with a trailing '/'.
std::string GetExeDir();
// <program folder>config/<name>.
std::string GetConfigFilePath(std::string_view name);
// The user's Documents folder without a trailing separator; empty when it
// cannot be determined.
std::string GetDocumentsDir();
// <Documents>/ZarvikFiles/, created on first use; empty when there is no
// Documents folder.
const std::string& GetUserDataFolder();
// <base>/allusers/, created when missing; empty without a base folder.
std::string GetAllUsersFolder();

bool IsDirectory(const char* path);
// Creates every folder of path below base (both '/'-separated or with '\\');
// path must begin with base. Failures are not reported.
void MakeDirs(std::string_view path, std::string_view base);
// Creates path and its missing parents with mode 0700.
bool CreateFolderTree(const std::string& path);
// Appends '/' unless the text already ends with it.
void AppendSeparator(std::string& folder);

bool IsTrueText(const char* text);
void TrimSpaces(std::string& text);
int TodayAsYmd();
// The text before its last '-'; empty when there is none.
std::string CutAtLastDash(std::string_view text);
std::string GetFileNamePart(std::string_view path);
std::string ReplaceFileName(std::string_view path, std::string_view name);
// folder + name when name is not empty, else the empty text.
std::string JoinIfNotEmpty(std::string_view folder, const char* name);

// Next line of text at *cursor: the characters up to CR/LF (at most 199),
// then the cursor skips every CR and LF. Returns false at the end.
bool ReadTextLine(const char** cursor, std::string& line);

// A single file name that stays in its folder: not empty, no '/' or '\\',
// not "." or "..".
bool IsPlainFileName(std::string_view name);

// Copies at most size - 1 bytes of text into a fixed field and terminates it;
// bytes after the text are left as they are (records are zero-filled first).
void CopyField(char* field, std::size_t size, std::string_view text);
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  CopyField(field, N, text);
}
// Text of a fixed field that may lack its terminator.
std::string_view FieldText(const char* field, std::size_t size);
template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  return FieldText(field, N);
}

// Decimal number at the start of text (after white space, optional sign),
// clamped to the range of T; 0 for a null text or no digits.
int64_t ParseLeadingInt64(const char* text);
int32_t ParseLeadingInt32(const char* text);

}  // namespace pelliq

#endif  // PELLIQ_RES_FRAME_H_
