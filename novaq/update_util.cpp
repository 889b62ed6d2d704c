// Digests, version order, text conversions and novaq's folders.
#include "novaq/update_util.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "common/file_digest.h"
#include "common/update_texts.h"
#include "novaq/novaq_log.h"
#include "novaq/sql_table.h"
#include "novaq/update_folders.h"
#include "platform/codepage/codepage.h"
#include "platform/files/files.h"
#include "platform/folders/folders.h"
#include "platform/text/text.h"

namespace novaq {

// Hex MD5 of the file's contents; Md5FileCheck counts an empty result as a mismatch.
std::string CMd5::FileDigest(const std::string& path) {
  return common::FileDigestHex(path, common::DigestKind::kMd5);
}

// ansi == 1 picks the ANSI code page; any other value picks UTF-8.
std::u16string MultiByteTextToWide(int ansi, std::string_view text) {
  return platform::MultiByteToUtf16(ansi == 1 ? platform::kCodePageAnsi : platform::kCodePageUtf8, text);
}

std::string WideTextToMultiByte(int ansi, std::u16string_view text) {
  return platform::Utf16ToMultiByte(ansi == 1 ? platform::kCodePageAnsi : platform::kCodePageUtf8, text);
}

// Converts ANSI to UTF-8 by way of UTF-16.
std::string ConvertAnsiToUtf8Text(std::string_view ansi) { return WideTextToMultiByte(0, MultiByteTextToWide(1, ansi)); }

std::string ConvertUtf8ToAnsiText(std::string_view utf8) { return WideTextToMultiByte(1, MultiByteTextToWide(0, utf8)); }

// Returns the n-th field (counting from 0) of dot-separated text, cut to 79 characters. For
// example, "1.2.3" with n = 1 gives "2", while n = 3 gives "" because the loop runs out of dots.
// Null or empty text and a negative n also give "".
std::string GetDottedField(const char* text, int n) {
  if (text == nullptr || *text == '\0' || n < 0) return {};
  std::string_view rest(text);
  for (int i = 0; i < n; ++i) {
    const auto dot = rest.find('.');
    if (dot == std::string_view::npos) return {};
    rest.remove_prefix(dot + 1);
  }
  std::string_view field = rest.substr(0, rest.find('.'));
  return std::string(field.substr(0, 79));
}

bool IsNewerVersion(const char* a, const char* b) { return common::IsNewerVersion(a, b); }

std::string GetDocumentsDir() { return platform::DataRootDir(); }

std::string GetUserDataFolder() {
  static const std::string folder = platform::DataFolder(platform::kZarvikFiles);
  return folder;
}

namespace {

// Makes the folder when it is not already a directory, then returns the path with a trailing "/"
// so that names can be appended to it.
std::string MakeFolder(const std::string& path) {
  if (!platform::IsDirectory(path)) platform::MakeDir(path);
  return path + "/";
}

}  // namespace

// Worked out and made once, on the first call; later calls return the stored path.
std::string GetDebugLogFolder() {
  static const std::string folder = MakeFolder(GetUserDataFolder() + "debuglogs");
  return folder;
}

std::string GetUpdateDir() {
  // The path is bounded to 1023 characters before the trailing "/" is added.
  static const std::string folder = MakeFolder(UpdateFolderPath().substr(0, 1023));
  return folder;
}

// Returns the part after the last "/" or "\". For example, "a\b/c.exe" gives "c.exe"; a path with
// no separator is returned whole.
std::string FileNameOfPath(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string GetUpdateFileLocalPath(const UpdateFileRecord& record) {
  const std::string ver(record.ver, strnlen(record.ver, sizeof record.ver));
  const std::string md5(record.md5, strnlen(record.md5, sizeof record.md5));
  // Both name parts of the path: neither may climb out of the update folder.
  if (!common::IsDottedVersion(ver) || !common::IsMd5Text(md5)) return {};
  const std::string folder = MakeFolder((GetUpdateDir() + ver).substr(0, 1023));
  const std::string dest(record.dest, strnlen(record.dest, sizeof record.dest));
  return (folder + md5 + FileNameOfPath(dest)).substr(0, 1023);
}

// False when the path is refused, the file is missing, or its digest differs from record.md5. The
// digests are compared as exact strings.
bool Md5FileCheck(const UpdateFileRecord& record) {
  const std::string path = GetUpdateFileLocalPath(record);
  if (path.empty() || !platform::PathExists(path)) {
    LogMessage("Md5FileCheck  return false filepath=%s fileitem.md5=%s   file not exits ", path.c_str(),
               record.md5);
    return false;
  }
  const std::string digest = CMd5::FileDigest(path);
  const bool ok = !digest.empty() && digest == record.md5;
  LogMessage("Md5FileCheck  return %s filepath=%s fileitem.md5=%s %s", ok ? "true" : "false", path.c_str(),
             record.md5, digest.c_str());
  return ok;
}

// in_call stays true for the whole call. The check thread passes its thread-local flag, which lets
// its destructor see that it is inside the callback.
void CallHostCallback(const std::atomic<UpdateEventCallback>& slot, bool& in_call, int32_t event, int32_t a,
                      int32_t b, const char* text) {
  UpdateEventCallback cb = slot.load();
  if (cb == nullptr) return;
  in_call = true;
  cb(event, a, b, text);
  in_call = false;
}

// The buffer is emptied first, so a missing column leaves "". The stored UTF-8 value is converted
// to ANSI and copied within size.
bool ReadTextColumn(char* buffer, size_t size, const CSqlRow& row, std::string_view column) {
  if (size == 0) return false;
  buffer[0] = '\0';
  const CSqlValue* v = row.GetValue(column);
  if (v == nullptr) return false;
  platform::CopyBounded(buffer, size, ConvertUtf8ToAnsiText(v->AsString()));
  return true;
}

void WriteTextColumn(CSqlRow& row, std::string_view column, std::string_view ansi) {
  row.SetText(column, ConvertAnsiToUtf8Text(ansi));
}

}  // namespace novaq
