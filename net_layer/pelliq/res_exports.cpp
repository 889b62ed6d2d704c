// The exports that deal only with folders and the version text.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/res_frame.h"
#include "platform/files/handles.h"
#include "platform/text/text.h"

namespace pelliq {
namespace {

// <base>/<userid>, without a separator; empty without a base folder.
std::string UserFolder(int64_t userid) {
  const std::string& base = GetUserDataFolder();
  if (base.empty()) return {};
  return base + std::to_string(userid);
}

}  // namespace
}  // namespace pelliq

using namespace pelliq;

PELLIQ_API char* Res_GetUserDir(int64_t userid, char* buf, int len) {
  if (!buf || len <= 0) return buf;
  buf[0] = '\0';
  std::string folder = UserFolder(userid);
  // A cut path would name another folder: a result that does not fit, with
  // its separator and terminator, is the empty text.
  if (folder.empty() || folder.size() + 2 > static_cast<std::size_t>(len)) return buf;
  if (!IsDirectory(folder.c_str())) CreateFolderTree(folder);
  platform::CopyBounded(buf, static_cast<std::size_t>(len), folder + "/");
  return buf;
}

PELLIQ_API char* Res_GetImgFilePath(int64_t userid, const char* file) {
  // Shared by every caller; each call overwrites it.
  static char path[1024];
  path[0] = '\0';
  std::string_view name = file ? file : "";
  // The name must stay inside the image folder; the empty name gives the folder.
  if (!name.empty() && !IsPlainFileName(name)) return path;
  std::string folder = UserFolder(userid);
  if (folder.empty()) return path;
  if (!IsDirectory(folder.c_str())) CreateFolderTree(folder);
  folder += "/imgs";
  if (!IsDirectory(folder.c_str())) CreateFolderTree(folder);
  folder += '/';
  folder += name;
  if (folder.size() >= sizeof path) return path;  // too long: the empty text
  platform::CopyBounded(path, folder);
  return path;
}

PELLIQ_API int Res_GetLocalVersion(char* out, int len) {
  std::string path = GetConfigFilePath("ver.ini");
  platform::UniqueFile f = platform::OpenFile(path.c_str(), "rb");
  if (!f) return 0;
  // Two lines are all that is read; the head of the file is enough for them.
  constexpr std::size_t kMaxRead = 64 * 1024;
  std::string text;
  char piece[1024];
  std::size_t n;
  for (std::size_t total = 0;
       total < kMaxRead && (n = std::fread(piece, 1, sizeof piece, f.get())) > 0; total += n) {
    // Each piece counts up to its first zero byte.
    const void* nul = std::memchr(piece, '\0', n);
    text.append(piece, nul ? static_cast<const char*>(nul) - piece : n);
  }
  const char* cursor = text.c_str();
  std::string first, second;
  ReadTextLine(&cursor, first);
  ReadTextLine(&cursor, second);
  if (out && len > 0) platform::CopyBounded(out, static_cast<std::size_t>(len), first + "," + second);
  return 1;
}
