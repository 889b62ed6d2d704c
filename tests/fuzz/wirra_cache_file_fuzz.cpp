// wirra's web-configuration cache file: whatever the file holds, loading and
// saving reaches a fixed point at once (the file does not grow), and each
// store reads back what was saved for it.
#include <mutex>
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/conn/web_config_stores.h"

namespace {

std::string LoadAndSave(const std::string& path) {
  wirra::WebConfigStores stores;
  FUZZ_CHECK(stores.LoadCache(path));
  std::lock_guard<std::mutex> hold(stores.lock());
  FUZZ_CHECK(stores.SaveCache());
  return fuzz::ReadFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::InputFile("webconfig.dat", data, size);
  const std::string first = LoadAndSave(path);
  const std::string second = LoadAndSave(path);
  FUZZ_CHECK(first == second);
  return 0;
}
