// Path, file and folder helpers. A separator is '/' or '\\'; paths built here
// use '/', but a path that already holds a backslash keeps using backslashes.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace common {

// '\\' when the path holds one anywhere, else '/' (also for null).
char PathSeparatorOf(const char* path);
bool HasPathSeparator(const char* text);
bool IsAbsolutePath(const char* path);
// Exactly "/" or a drive root "X:\\".
bool IsRootPath(const char* path);
// Appends PathSeparatorOf(path) unless the path ends with it; "" stays "".
// The first form needs room for one more byte; the second never writes past
// size (it leaves a full buffer unchanged).
char* AppendPathSeparator(char* path);
char* AppendPathSeparator(char* path, size_t size);
void AppendPathSeparator(std::string& path);
// Removes one final separator unless the path is a root.
char* StripTrailingSeparator(char* path);
// Cuts behind the last separator (which stays); unchanged without one.
void StripFileName(char* path);
char* GetFileNameFromPath(const char* path, char* dest, size_t size);
// From the last '.' (included), lower-cased; "" without a '.'.
char* GetFileExtensionLower(const char* path, char* dest, size_t size);
bool IsImageExtension(const char* extension);  // .jpg .bmp .gif .jpeg .png
bool IsImageFileName(const char* path);

int StatFile(const char* path, struct stat* status);  // 0 on success
bool PathExists(const char* path);
bool IsExistingDirectory(const char* path);
uint32_t GetFileSizeOf(const char* path);  // low 32 bits; 0 on failure
bool MakeDirIfMissing(const char* path);   // one level, mode 0700
bool MakeDirTree(const char* path);        // every missing level
bool RemoveDir(const char* path);          // an empty folder
// Appends the file's bytes (a leading UTF-8 byte-order mark skipped).
bool ReadFileToString(const char* path, std::string& out);
// Replaces the file through a temporary file and a rename (an append writes
// the old bytes and the new ones); false when anything fails, the file then
// stays as it was.
bool WriteStringToFile(const char* path, const std::string& data, bool append);

// The working folder with a final separator; "" when it cannot be had.
char* GetCurrentDir(char* buffer, size_t size);
// The running program's folder with a final separator.
char* GetExeDir(char* buffer, size_t size);
// The argument behind `option` (any case) from argv[1] on; else the default
// name when absolute; else the program folder + default name when it exists
// (none for a program path of 400 bytes or more); else "".
std::string ResolveArgPath(int argc, const char* const* argv, const char* default_name,
                           const char* option);

}  // namespace common
