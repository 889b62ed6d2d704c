// The exports that deal only with folders and the version text.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "net_layer/pelliq/pelliq.h"
#include "net_layer/pelliq/res_frame.h"
#include "platform/files/files.h"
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
  const platform::StatusOr<std::optional<std::string>> read =
      platform::ReadSettingsFile(GetConfigFilePath("ver.ini"), platform::kMaxSettingsFileBytes);
  if (!read.ok()) {
    std::fprintf(stderr, "pelliq: config/ver.ini %s; not read\n", read.status().message().c_str());
    return 0;
  }
  const std::optional<std::string>& data = *read;
  if (!data) return 0;
  // Two lines are all that is read; the head of the file is enough for them.
  constexpr std::size_t kMaxRead = 64 * 1024;
  constexpr std::size_t kPiece = 1024;
  const std::string_view head = std::string_view(*data).substr(0, kMaxRead);
  std::string text;
  for (std::size_t at = 0; at < head.size(); at += kPiece) {
    // Each piece counts up to its first zero byte.
    const std::string_view piece = head.substr(at, kPiece);
    text.append(piece.substr(0, piece.find('\0')));
  }
  const char* cursor = text.c_str();
  std::string first, second;
  ReadTextLine(&cursor, first);
  ReadTextLine(&cursor, second);
  if (out && len > 0) platform::CopyBounded(out, static_cast<std::size_t>(len), first + "," + second);
  return 1;
}
