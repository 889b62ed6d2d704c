// The configuration stores and their cache file.
#include "wirra/conn/web_config_stores.h"

#include "common/path_utils.h"
#include "common/text_utils.h"
#include "platform/files/files.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

const char kWebConfigBegin[] = "***WEBCONFIG-BEGIN***";
const char kWebConfigEnd[] = "***WEBCONFIG-END***";
const char kWebUrlsBegin[] = "***WEBURLS-BEGIN***";
const char kWebUrlsEnd[] = "***WEBURLS-END***";
const char kWebApiBegin[] = "***WEBAPI-BEGIN***";
const char kWebApiEnd[] = "***WEBAPI-END***";

bool WebConfigStores::Apply(IniStore& store, const char* text, bool apply_defines) {
  if (text == nullptr) return false;
  std::lock_guard<std::mutex> guard(lock_);
  bool parsed = store.Parse(text);
  if (parsed && apply_defines) {
    store.ApplyDefines();
    SaveCache();
  }
  return parsed;
}

bool WebConfigStores::ApplyWebConfig(const char* text, bool apply_defines) {
  return Apply(web_config_, text, apply_defines);
}
bool WebConfigStores::ApplyWebUrls(const char* text, bool apply_defines) {
  return Apply(web_urls_, text, apply_defines);
}
bool WebConfigStores::ApplyWebApi(const char* text, bool apply_defines) {
  return Apply(web_api_, text, apply_defines);
}

std::string WebConfigStores::GetWebConfig(std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> guard(lock_);
  return web_config_.Get(section, key);
}
std::string WebConfigStores::GetWebUrl(std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> guard(lock_);
  return web_urls_.Get(section, key);
}
std::string WebConfigStores::GetWebApi(std::string_view section, std::string_view key) {
  std::lock_guard<std::mutex> guard(lock_);
  return web_api_.Get(section, key);
}

bool WebConfigStores::SaveCache() {
  if (cache_path_.empty()) return false;
  std::string text;
  text.append(kWebConfigBegin).append("\r\n").append(web_config_.Serialize()).append("\r\n");
  text.append(kWebConfigEnd).append("\r\n");
  text.append(kWebUrlsBegin).append("\r\n").append(web_urls_.Serialize()).append("\r\n");
  text.append(kWebUrlsEnd).append("\r\n");
  text.append(kWebApiBegin).append("\r\n").append(web_api_.Serialize()).append("\r\n");
  text.append(kWebApiEnd);
  if (!platform::WriteFileAtomic(cache_path_, text, 0600)) {
    WLOG(ERROR) << "WebConfigStores::SaveCache write fail, path=" << cache_path_;
    return false;
  }
  return true;
}

bool WebConfigStores::LoadCache(const std::string& path) {
  std::string text;
  {
    std::lock_guard<std::mutex> guard(lock_);
    cache_path_ = path;
    if (path.empty()) return false;
    if (!common::ReadFileToString(path.c_str(), text)) return false;
  }
  struct Part {
    const char* begin;
    const char* end;
    bool (WebConfigStores::*apply)(const char*, bool);
  };
  const Part parts[] = {{kWebConfigBegin, kWebConfigEnd, &WebConfigStores::ApplyWebConfig},
                        {kWebUrlsBegin, kWebUrlsEnd, &WebConfigStores::ApplyWebUrls},
                        {kWebApiBegin, kWebApiEnd, &WebConfigStores::ApplyWebApi}};
  for (const Part& part : parts) {
    ptrdiff_t first = 0, last = -1;
    if (!common::FindValueRange(text.c_str(), part.begin, part.end, &first, &last)) continue;
    std::string inner = last >= first ? text.substr(static_cast<size_t>(first),
                                                    static_cast<size_t>(last - first + 1))
                                      : std::string();
    (this->*part.apply)(inner.c_str(), false);
  }
  return true;
}

}  // namespace wirra
