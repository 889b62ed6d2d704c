// The configuration stores and their cache file.
#include "wirra/conn/web_config_stores.h"

#include <cstddef>
#include <optional>

#include "platform/files/files.h"
#include "wirra/utils/wirra_log.h"

namespace wirra {

const char kWebConfigBegin[] = "***WEBCONFIG-BEGIN***";
const char kWebConfigEnd[] = "***WEBCONFIG-END***";
const char kWebUrlsBegin[] = "***WEBURLS-BEGIN***";
const char kWebUrlsEnd[] = "***WEBURLS-END***";
const char kWebApiBegin[] = "***WEBAPI-BEGIN***";
const char kWebApiEnd[] = "***WEBAPI-END***";

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Position of the first line from `from` on that is exactly marker. No line
// of a serialised store is one ("[name]" or "key=value"), so a text that
// holds a marker stays inside its block.
size_t FindMarkerLine(std::string_view text, std::string_view marker, size_t from) {
  for (size_t at = text.find(marker, from); at != std::string_view::npos;
       at = text.find(marker, at + 1)) {
    const size_t behind = at + marker.size();
    if ((at == 0 || IsLineBreak(text[at - 1])) && (behind == text.size() || IsLineBreak(text[behind]))) {
      return at;
    }
  }
  return std::string_view::npos;
}

// The bytes between the line begin and the next line end; nullopt when
// either is missing.
std::optional<std::string> FindBlock(std::string_view text, std::string_view begin,
                                     std::string_view end) {
  const size_t first = FindMarkerLine(text, begin, 0);
  if (first == std::string_view::npos) return std::nullopt;
  const size_t inner = first + begin.size();
  const size_t last = FindMarkerLine(text, end, inner);
  if (last == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(inner, last - inner));
}

}  // namespace

bool WebConfigStores::Apply(IniStore WebConfigStores::*store, const char* text,
                            bool apply_defines) {
  if (text == nullptr) return false;
  platform::MutexLock guard(lock_);
  IniStore& target = this->*store;  // one of the stores the lock guards
  bool parsed = target.Parse(text);
  if (parsed && apply_defines) {
    target.ApplyDefines();
    SaveCacheLocked();
  }
  return parsed;
}

bool WebConfigStores::ApplyWebConfig(const char* text, bool apply_defines) {
  return Apply(&WebConfigStores::web_config_, text, apply_defines);
}
bool WebConfigStores::ApplyWebUrls(const char* text, bool apply_defines) {
  return Apply(&WebConfigStores::web_urls_, text, apply_defines);
}
bool WebConfigStores::ApplyWebApi(const char* text, bool apply_defines) {
  return Apply(&WebConfigStores::web_api_, text, apply_defines);
}

IniStore WebConfigStores::web_config() const {
  platform::MutexLock guard(lock_);
  return web_config_;
}
IniStore WebConfigStores::web_urls() const {
  platform::MutexLock guard(lock_);
  return web_urls_;
}
IniStore WebConfigStores::web_api() const {
  platform::MutexLock guard(lock_);
  return web_api_;
}

std::string WebConfigStores::GetWebConfig(std::string_view section, std::string_view key) {
  platform::MutexLock guard(lock_);
  return web_config_.Get(section, key);
}
std::string WebConfigStores::GetWebUrl(std::string_view section, std::string_view key) {
  platform::MutexLock guard(lock_);
  return web_urls_.Get(section, key);
}
std::string WebConfigStores::GetWebApi(std::string_view section, std::string_view key) {
  platform::MutexLock guard(lock_);
  return web_api_.Get(section, key);
}

bool WebConfigStores::SaveCache() {
  platform::MutexLock guard(lock_);
  return SaveCacheLocked();
}

bool WebConfigStores::SaveCacheLocked() {
  if (cache_path_.empty()) return false;
  std::string text;
  text.append(kWebConfigBegin).append("\r\n").append(web_config_.Serialize()).append("\r\n");
  text.append(kWebConfigEnd).append("\r\n");
  text.append(kWebUrlsBegin).append("\r\n").append(web_urls_.Serialize()).append("\r\n");
  text.append(kWebUrlsEnd).append("\r\n");
  text.append(kWebApiBegin).append("\r\n").append(web_api_.Serialize()).append("\r\n");
  text.append(kWebApiEnd);
  // What LoadCache would refuse is not written: the file keeps the last
  // cache that reads back.
  if (text.size() > kMaxWebConfigCacheBytes) {
    WLOG(ERROR) << "WebConfigStores::SaveCache larger than " << kMaxWebConfigCacheBytes
                << " bytes, not written, path=" << cache_path_;
    return false;
  }
  if (!platform::WriteFileAtomic(cache_path_, text, 0600)) {
    WLOG(ERROR) << "WebConfigStores::SaveCache write fail, path=" << cache_path_;
    return false;
  }
  return true;
}

bool WebConfigStores::LoadCache(const std::string& path) {
  std::string text;
  {
    platform::MutexLock guard(lock_);
    cache_path_ = path;
    if (path.empty()) return false;
    // Read as a settings file: a FIFO in its place holds nobody, and a huge
    // file is refused before it is read.
    platform::StatusOr<std::optional<std::string>> read = platform::ReadSettingsFile(path, kMaxWebConfigCacheBytes);
    if (!read.ok()) {
      WLOG(ERROR) << "WebConfigStores::LoadCache " << read.status().message()
                  << ", no cached configuration, path=" << path;
      return false;
    }
    if (!*read) return false;
    text = std::move(**read);
  }
  if (text.starts_with(kByteOrderMark)) text.erase(0, kByteOrderMark.size());
  struct Part {
    const char* begin;
    const char* end;
    bool (WebConfigStores::*apply)(const char*, bool);
  };
  const Part parts[] = {{kWebConfigBegin, kWebConfigEnd, &WebConfigStores::ApplyWebConfig},
                        {kWebUrlsBegin, kWebUrlsEnd, &WebConfigStores::ApplyWebUrls},
                        {kWebApiBegin, kWebApiEnd, &WebConfigStores::ApplyWebApi}};
  // Each block lies between its own marker lines.
  for (const Part& part : parts) {
    const std::optional<std::string> inner = FindBlock(text, part.begin, part.end);
    if (inner) (this->*part.apply)(inner->c_str(), false);
  }
  return true;
}

}  // namespace wirra
