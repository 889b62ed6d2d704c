// The server hosts of "appconfig.xml": the "url" attribute of every child
// element of "hosts" below the document's first element, in document order.
// The file is read as a settings file (platform/files: a regular file of at
// most 1 MiB) and parsed with tinyxml2, entities processed and white space
// kept. Used by the launcher (the "update" child) and by talvo (its own
// hosts).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

struct AppConfigHost {
  std::string name;                // the element's name
  std::optional<std::string> url;  // its "url" attribute, when it has one
};

struct AppConfigHosts {
  enum Outcome {
    kRead,       // hosts holds the children of "hosts"
    kNotLoaded,  // missing, refused (why says why) or no XML
    kNoRoot,     // no element at all
    kNoHosts,    // no "hosts" below the root
  };
  Outcome outcome = kNotLoaded;
  std::string why;  // set when the file was refused as a settings file
  std::vector<AppConfigHost> hosts;

  // The first host of that name, or null.
  const AppConfigHost* Find(std::string_view name) const;
};

AppConfigHosts ReadAppConfigHosts(const std::string& path);
// The same for a document's text.
AppConfigHosts ParseAppConfigHosts(std::string_view text);

}  // namespace common
