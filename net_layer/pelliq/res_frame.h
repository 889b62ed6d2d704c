// Folders, paths and small text operations shared by every table and record
// file of the library. All folder texts end with '/'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelliq {

// The library's tables: each is built from its file by the first call that
// needs it (Table<T>() constructs T) and then only read, for the life of the
// process. ReloadTablesForTesting builds every table made so far again from
// the files, for a fuzz target that feeds them one file after another; no
// export calls it, and texts handed out before it are gone.
void ReloadTablesForTesting();
void RegisterTableReload(void (*reload)());

template <typename T>
class TableHolder {
 public:
  static T& Get() {
    static const bool made = (Make(), RegisterTableReload(&Make), true);
    (void)made;
    return *table_;
  }

 private:
  static void Make() { table_ = std::make_unique<T>(); }
  static inline std::unique_ptr<T> table_;
};

template <typename T>
T& Table() {
  return TableHolder<T>::Get();
}

// Folder of the host program (not of this library), with a trailing '/'.
std::string GetExeDir();
// <program folder>config/<name>.
std::string GetConfigFilePath(std::string_view name);
// The folder of the data folders (platform::DataRootDir: the Documents
// folder, else the fallback data folder), without a trailing separator.
std::string GetDocumentsDir();
// <that folder>/ZarvikFiles/, created on first use; the rule talvo and novaq
// share.
const std::string& GetUserDataFolder();
// <base>/allusers/, created when missing.
std::string GetAllUsersFolder();

bool IsDirectory(const char* path);
// Creates every folder of path below base (both '/'-separated or with '\\');
// path must begin with base. Failures are not reported.
void MakeDirs(std::string_view path, std::string_view base);
// Creates path and its missing parents with mode 0700.
bool CreateFolderTree(const std::string& path);
// Appends '/' unless the text already ends with it.
void AppendSeparator(std::string& folder);

// Exactly "1", "true" or "TRUE" (platform::IsTrueWord); false for null.
bool IsTrueText(const char* text);
// Blanks (' ' only) removed at both ends; blanks only leave "".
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

}  // namespace pelliq
