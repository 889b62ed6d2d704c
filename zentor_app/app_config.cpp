// The launcher's configuration: folders, ver.ini and appconfig.xml.
#define ZLOG_NAMESPACE_PREFIX "zentor::"
#include "zentor_app/app_config.h"

#include <tinyxml2.h>

#include <optional>

#include "common/data_folders.h"
#include "common/logging.h"
#include "common/path_utils.h"
#include "platform/files/files.h"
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
  const std::string path = get_config_dir() + "appconfig.xml";
  // Read as a settings file: a FIFO in its place or a huge file is refused
  // before the parser could wait or work on it.
  std::string why;
  const std::optional<std::string> text = platform::ReadSettingsFile(path, platform::kMaxSettingsFileBytes, &why);
  if (!why.empty()) ZLOG_ERROR << "appconfig.xml " << why;
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  if (!text || doc.Parse(text->data(), text->size()) != tinyxml2::XML_SUCCESS) {
    ZLOG_ERROR << "LoadFile_appconfig.xml_error";
    return false;
  }
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr) {
    ZLOG_ERROR << "root_error";
    return false;
  }
  const tinyxml2::XMLElement* hosts = root->FirstChildElement("hosts");
  if (hosts == nullptr) {
    ZLOG_ERROR << "hosts_error";
    return false;
  }
  const tinyxml2::XMLElement* update = hosts->FirstChildElement("update");
  if (update == nullptr) {
    ZLOG_ERROR << "no_update";
    return false;
  }
  // Without a URL there is nothing to ask: the check is skipped like a
  // missing element.
  const char* url = update->Attribute("url");
  if (url == nullptr || *url == '\0') {
    ZLOG_ERROR << "no_update_url";
    return false;
  }
  g_update_url = url;
  return true;
}

const std::string& GetUpdateUrl() { return g_update_url; }

}  // namespace zentor
