// The host list of appconfig.xml over an outside document: it never crashes,
// and a document that yields hosts yields them again from its own text.
#include <string>

#include "common/app_config_hosts.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const common::AppConfigHosts first = common::ParseAppConfigHosts(text);
  FUZZ_CHECK(first.outcome == common::AppConfigHosts::kRead || first.hosts.empty());
  FUZZ_CHECK(first.why.empty());
  const common::AppConfigHosts again = common::ParseAppConfigHosts(text);
  FUZZ_CHECK(again.outcome == first.outcome && again.hosts.size() == first.hosts.size());
  for (size_t i = 0; i < first.hosts.size(); ++i) {
    FUZZ_CHECK(!first.hosts[i].name.empty());
    FUZZ_CHECK(first.Find(first.hosts[i].name) != nullptr);
    FUZZ_CHECK(again.hosts[i].url == first.hosts[i].url);
  }
  return 0;
}
