// talvo's web configuration text as a server sends it: every entry kept has
// a key and a value within their lengths, macros never become entries, and
// each entry is found again.
#include <string>

#include "fuzz/fuzz_support.h"
#include "net_layer/talvo/session/web_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  talvo::CWebConfigList list;
  const bool any = list.Parse(text.c_str());
  FUZZ_CHECK(any == (list.Size() > 0));
  for (const talvo::WebConfigItem& item : list.Items()) {
    FUZZ_CHECK(!item.key.empty() && !item.value.empty());
    FUZZ_CHECK(item.key.find('=') == std::string::npos);
    FUZZ_CHECK(item.section.size() <= 1023 && item.key.size() <= 1023 && item.value.size() <= 1023);
    FUZZ_CHECK(item.section != "define");
    FUZZ_CHECK(list.Find(item.section.c_str(), item.key.c_str()) != nullptr);
  }
  return 0;
}
