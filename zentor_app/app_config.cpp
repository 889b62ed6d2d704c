// The launcher's configuration: folders, ver.ini and appconfig.xml.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/app_config.h"

#include "common/app_config_hosts.h"
#include "common/data_folders.h"
#include "common/logging.h"
#include "common/path_utils.h"
#include "platform/ini/ini.h"

namespace zentor {

namespace {

constexpr size_t kMaxLocalVersion = 49;

// Set only by load_appconfig; the launcher has one thread.
std::string g_update_url;

}  // namespace

const std::string& GetProgramDir() {
  static const std::string dir = [] {
    char buffer[4096];
    common::GetExeDir(buffer, sizeof buffer);
    std::string d = buffer;
    common::AppendPathSeparator(d);
    return d;
  }();
  return dir;
}

const std::string& get_config_dir() {
  static const std::string dir = GetProgramDir() + "config/";
  return dir;
}

const char* GetAppDataDir() { return common::GetDataDir(common::kDataDirName); }

std::string get_local_version() {
  const std::string path = get_config_dir() + "ver.ini";
  if (const std::string fault = platform::ProfileFileFault(path); !fault.empty())
    ZLOG_ERROR << "ver.ini " << fault << ", the version reads 0";
  std::string version = platform::GetProfileString("version", "version", "0", path);
  if (version.size() > kMaxLocalVersion) version.resize(kMaxLocalVersion);
  return version;
}

bool load_appconfig() {
  g_update_url.clear();
  // Read as a settings file: a FIFO in its place or a huge file is refused
  // before the parser could wait or work on it.
  const common::AppConfigHosts config = common::ReadAppConfigHosts(get_config_dir() + "appconfig.xml");
  if (!config.why.empty()) ZLOG_ERROR << "appconfig.xml " << config.why;
  switch (config.outcome) {
    case common::AppConfigHosts::kNotLoaded:
      ZLOG_ERROR << "LoadFile_appconfig.xml_error";
      return false;
    case common::AppConfigHosts::kNoRoot:
      ZLOG_ERROR << "root_error";
      return false;
    case common::AppConfigHosts::kNoHosts:
      ZLOG_ERROR << "hosts_error";
      return false;
    case common::AppConfigHosts::kRead:
      break;
  }
  const common::AppConfigHost* update = config.Find("update");
  if (update == nullptr) {
    ZLOG_ERROR << "no_update";
    return false;
  }
  // Without a URL there is nothing to ask: the check is skipped like a
  // missing element.
  if (!update->url || update->url->empty()) {
    ZLOG_ERROR << "no_update_url";
    return false;
  }
  g_update_url = *update->url;
  return true;
}

const std::string& GetUpdateUrl() { return g_update_url; }

}  // namespace zentor
