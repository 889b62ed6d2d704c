// The small routines the check and the store rest on: file digests, dotted
// version order, code-page conversions, database text columns and novaq's own
// folders ("ZarvikFiles", its "debuglogs" and "update", a folder per version).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "novaq/novaq.h"

namespace novaq {

class CSqlRow;

class CMd5 {
 public:
  // 32 lower-case hexadecimal digits of the file's bytes; empty when the file
  // cannot be read, is empty, or yields fewer bytes than its size.
  static std::string FileDigest(const std::string& path);
};

// UTF-16 text from the process's 8-bit code page (flag 1) or from UTF-8
// (flag 0), and back; invalid input is replaced, never fails.
std::u16string MultiByteTextToWide(int ansi, std::string_view text);
std::string WideTextToMultiByte(int ansi, std::u16string_view text);
// Text conversions between the process's 8-bit code page and UTF-8, through
// UTF-16.
std::string ConvertAnsiToUtf8Text(std::string_view ansi);
std::string ConvertUtf8ToAnsiText(std::string_view utf8);

// Field n (from 0) of the text split at ".", cut to 79 characters.
std::string GetDottedField(const char* text, int n);
// a is newer than b by its first three dotted numbers (common's rule).
bool IsNewerVersion(const char* a, const char* b);

// Cached folders, each ending with "/" and created (mode 0700) when missing.
// GetDocumentsDir is platform::DataRootDir (no trailing "/"): the Documents
// folder, else the fallback data folder, the rule talvo and pelliq share.
std::string GetDocumentsDir();
std::string GetUserDataFolder();
std::string GetDebugLogFolder();
std::string GetUpdateDir();

// The text after the last "/" or "\" (the whole text when there is none).
std::string FileNameOfPath(std::string_view path);

// The verified copy's path: update folder + ver + "/" + md5 + file name of
// dest; creates the version folder. Empty when ver is not usable as a folder.
std::string GetUpdateFileLocalPath(const UpdateFileRecord& record);

// True when the record's verified copy is in place with the right digest.
bool Md5FileCheck(const UpdateFileRecord& record);

// Calls the host callback stored in slot, when there is one, with in_call
// (a thread-local flag) set for the length of the call.
void CallHostCallback(const std::atomic<UpdateEventCallback>& slot, bool& in_call, int32_t event, int32_t a,
                      int32_t b, const char* text);

// Database text columns: UTF-8 in the file, the 8-bit code page outside.
bool ReadTextColumn(char* buffer, size_t size, const CSqlRow& row, std::string_view column);
void WriteTextColumn(CSqlRow& row, std::string_view column, std::string_view ansi);

}  // namespace novaq
