// WebConfigStores: the three downloaded configuration texts (web_config,
// web_urls, web_api) and the local cache file that keeps them between runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/sync/mutex.h"
#include "wirra/conn/ini_store.h"

namespace wirra {

// The largest cache file written or read. It holds the three downloaded
// texts, tens of kilobytes in use; a hundred times that still reads at once,
// and a larger file is no cache of ours.
inline constexpr size_t kMaxWebConfigCacheBytes = 4 << 20;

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
  bool ApplyWebConfig(const char* text, bool apply_defines) EXCLUDES(lock_);
  bool ApplyWebUrls(const char* text, bool apply_defines) EXCLUDES(lock_);
  bool ApplyWebApi(const char* text, bool apply_defines) EXCLUDES(lock_);

  // A copy of a web_config value, taken under the lock.
  std::string GetWebConfig(std::string_view section, std::string_view key) EXCLUDES(lock_);
  std::string GetWebUrl(std::string_view section, std::string_view key) EXCLUDES(lock_);
  std::string GetWebApi(std::string_view section, std::string_view key) EXCLUDES(lock_);

  // Takes path as the cache path and loads every store whose markers it
  // finds. False for an empty path or a file that cannot be read; one that
  // is no regular file or far larger than any cache is not read, with a log
  // line.
  bool LoadCache(const std::string& path) EXCLUDES(lock_);
  // Writes all three stores to the cache file, replacing it whole (a crash
  // leaves the old or the new file). Stores too large for the cache
  // (kMaxWebConfigCacheBytes) leave the file as it was, with a log line.
  bool SaveCache() EXCLUDES(lock_);

  // Copies of the whole stores, taken under the lock.
  IniStore web_config() const EXCLUDES(lock_);
  IniStore web_urls() const EXCLUDES(lock_);
  IniStore web_api() const EXCLUDES(lock_);

 private:
  bool Apply(IniStore WebConfigStores::*store, const char* text, bool apply_defines)
      EXCLUDES(lock_);
  bool SaveCacheLocked() REQUIRES(lock_);

  mutable platform::Mutex lock_;
  IniStore web_config_ GUARDED_BY(lock_);
  IniStore web_urls_ GUARDED_BY(lock_);
  IniStore web_api_ GUARDED_BY(lock_);
  std::string cache_path_ GUARDED_BY(lock_);
};

}  // namespace wirra
