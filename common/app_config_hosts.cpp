// Reading the host list of appconfig.xml with tinyxml2.
#include "common/app_config_hosts.h"

#include <tinyxml2.h>

#include "platform/files/files.h"

namespace common {

// Linear scan in document order, so when names repeat the first element wins.
const AppConfigHost* AppConfigHosts::Find(std::string_view name) const {
  for (const AppConfigHost& host : hosts)
    if (host.name == name) return &host;
  return nullptr;
}

AppConfigHosts ParseAppConfigHosts(std::string_view text) {
  AppConfigHosts result;
  tinyxml2::XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
  // A parse failure returns with outcome still kNotLoaded and why left empty.
  if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS) return result;
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr) {
    result.outcome = AppConfigHosts::kNoRoot;
    return result;
  }
  const tinyxml2::XMLElement* hosts = root->FirstChildElement("hosts");
  if (hosts == nullptr) {
    result.outcome = AppConfigHosts::kNoHosts;
    return result;
  }
  result.outcome = AppConfigHosts::kRead;
  // Every child element of "hosts" becomes an entry, whatever its name. NextSiblingElement skips
  // text and comments between the elements.
  for (const tinyxml2::XMLElement* e = hosts->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    AppConfigHost host{e->Name(), std::nullopt};
    // Attribute returns null when "url" is absent, which leaves url unset.
    if (const char* url = e->Attribute("url")) host.url = url;
    result.hosts.push_back(std::move(host));
  }
  return result;
}

AppConfigHosts ReadAppConfigHosts(const std::string& path) {
  const platform::StatusOr<std::optional<std::string>> text =
      platform::ReadSettingsFile(path, platform::kMaxSettingsFileBytes);
  // A failed read and an empty optional both keep outcome kNotLoaded, and why takes the status
  // message in either case.
  if (!text.ok() || !*text) {
    AppConfigHosts result;
    result.why = text.status().message();
    return result;
  }
  return ParseAppConfigHosts(**text);
}

}  // namespace common
