// Record-file locations, cipher key settings and whole-file replacement.
#include "net_layer/pelliq/record_files.h"

#include <cstdio>

#include "net_layer/pelliq/des3_ecb.h"
#include "net_layer/pelliq/res_frame.h"
#include "net_layer/pelliq/xml_reader.h"

namespace pelliq {
namespace {

// Built-in keys: files written before the keys became settings use these.
constexpr std::string_view kDefaultUsersDbKey = "w7kd2mqz9rx4pt6vb3nh8cye";
constexpr std::string_view kDefaultUserConfigDbKey = "R8nK2vLp7WqT5xHd9ZmC4jFa";

struct Keys {
  std::string users{kDefaultUsersDbKey};
  std::string userconfig{kDefaultUserConfigDbKey};
};

// A key setting must be exactly 24 characters; anything else keeps the
// default (and never echoes the value).
void TakeKey(TiXmlElement* e, const char* attr, std::string& key) {
  const char* value = Attr(e, attr);
  if (!value) return;
  std::string_view v(value);
  if (v.size() != kDes3KeyTextSize) {
    std::fprintf(stderr, "pelliq: config/pelliq.xml: %s must be %zu characters; using the "
                 "built-in key\n", attr, kDes3KeyTextSize);
    return;
  }
  key.assign(v);
}

const Keys& LoadKeys() {
  static const Keys keys = [] {
    Keys k;
    TiXmlDocument doc;
    TiXmlElement* root = LoadConfigRoot(doc, "pelliq.xml", platform::kMaxSettingsFileBytes);
    if (TiXmlElement* files = Child(root, "recordfiles")) {
      TakeKey(files, "users_key", k.users);
      TakeKey(files, "userconfig_key", k.userconfig);
    }
    return k;
  }();
  return keys;
}

}  // namespace

const std::string& UsersDbKey() { return LoadKeys().users; }
const std::string& UserConfigDbKey() { return LoadKeys().userconfig; }

std::string RecordFilePath(std::string_view name) {
  std::string folder = GetAllUsersFolder();
  if (folder.empty()) return {};
  return folder + std::string(name);
}

FileRead ReadRecordFile(const std::string& path, std::size_t max_size, std::string& contents) {
  contents.clear();
  if (path.empty()) return FileRead::kFailed;
  // Opened without waiting: a FIFO put in the file's place never holds us.
  platform::StatusOr<std::optional<std::string>> data = platform::ReadSettingsFile(path, max_size);
  if (!data.ok()) return FileRead::kFailed;
  if (!*data) return FileRead::kMissing;
  contents = std::move(**data);
  return FileRead::kOk;
}

bool ReplaceRecordFile(const std::string& path, std::string_view contents) {
  return !path.empty() && platform::WriteFileAtomic(path, contents, 0600);
}

platform::FileLock LockRecordFile(const std::string& path) {
  return platform::FileLock(path.empty() ? std::string() : path + ".lock");
}

}  // namespace pelliq
