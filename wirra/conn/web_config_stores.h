// WebConfigStores: the three downloaded configuration texts (web_config,
// web_urls, web_api) and the local cache file that keeps them between runs.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "wirra/conn/ini_store.h"

namespace wirra {

extern const char kWebConfigBegin[];
extern const char kWebConfigEnd[];
extern const char kWebUrlsBegin[];
extern const char kWebUrlsEnd[];
extern const char kWebApiBegin[];
extern const char kWebApiEnd[];

class WebConfigStores {
 public:
  // Parse text into one store. With apply_defines (a download) the "define"
  // macros are substituted and the cache file is rewritten when the text
  // yielded a pair. A null text changes nothing.
  bool ApplyWebConfig(const char* text, bool apply_defines);
  bool ApplyWebUrls(const char* text, bool apply_defines);
  bool ApplyWebApi(const char* text, bool apply_defines);

  // A copy of a web_config value, taken under the lock.
  std::string GetWebConfig(std::string_view section, std::string_view key);
  std::string GetWebUrl(std::string_view section, std::string_view key);
  std::string GetWebApi(std::string_view section, std::string_view key);

  // Takes path as the cache path and loads every store whose markers it
  // finds. False for an empty path or a file that cannot be read.
  bool LoadCache(const std::string& path);
  // Writes all three stores to the cache file, replacing it whole (a crash
  // leaves the old or the new file). Called with the lock held.
  bool SaveCache();

  // For callers that read several values at once.
  std::mutex& lock() { return lock_; }
  const IniStore& web_config() const { return web_config_; }
  const IniStore& web_urls() const { return web_urls_; }
  const IniStore& web_api() const { return web_api_; }

 private:
  bool Apply(IniStore& store, const char* text, bool apply_defines);

  IniStore web_config_;
  IniStore web_urls_;
  IniStore web_api_;
  std::string cache_path_;
  std::mutex lock_;  // the three stores and the cache path
};

}  // namespace wirra
