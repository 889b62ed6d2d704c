// wirra's web-configuration cache file. Op byte even: the rest is a cache
// file as found at start; loading and saving reaches a fixed point at once
// (the file does not grow) and each store reads back what was saved for it.
// Op byte odd: the rest is three downloaded texts (web_config, web_urls,
// web_api, separated by 0x1F) applied as downloads are; the next start loads
// from the cache exactly the stores that were applied.
#include <mutex>
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/conn/web_config_stores.h"

namespace {

bool SameStores(const wirra::WebConfigStores& a, const wirra::WebConfigStores& b) {
  return a.web_config() == b.web_config() && a.web_urls() == b.web_urls() &&
         a.web_api() == b.web_api();
}

std::string Save(wirra::WebConfigStores& stores, const std::string& path) {
  std::lock_guard<std::mutex> hold(stores.lock());
  FUZZ_CHECK(stores.SaveCache());
  return fuzz::ReadFile(path);
}

void FileAtStart(std::string_view file) {
  const std::string path = fuzz::TempDir() + "webconfig.dat";
  fuzz::WriteFile(path, file);
  wirra::WebConfigStores first;
  FUZZ_CHECK(first.LoadCache(path));
  const std::string saved = Save(first, path);
  wirra::WebConfigStores second;
  FUZZ_CHECK(second.LoadCache(path));
  FUZZ_CHECK(SameStores(first, second));
  FUZZ_CHECK(Save(second, path) == saved);
}

void Downloads(fuzz::Input& in) {
  const std::string path = fuzz::TempDir() + "webconfig.dat";
  fuzz::WriteFile(path, "");
  const std::string config(in.Field("\x1f"));
  const std::string urls(in.Field("\x1f"));
  const std::string api(in.Rest());
  wirra::WebConfigStores running;
  running.LoadCache(path);
  running.ApplyWebUrls(urls.c_str(), true);
  running.ApplyWebApi(api.c_str(), true);
  running.ApplyWebConfig(config.c_str(), true);
  wirra::WebConfigStores restarted;
  FUZZ_CHECK(restarted.LoadCache(path));
  FUZZ_CHECK(SameStores(running, restarted));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  if (in.Byte() % 2 == 0) {
    FileAtStart(in.Rest());
  } else {
    Downloads(in);
  }
  return 0;
}
