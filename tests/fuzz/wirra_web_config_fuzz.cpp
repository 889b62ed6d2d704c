// wirra's web-configuration text: parsing, and the serialised form read back
// as the same store, before and after the define substitution (the cache
// file carries the substituted store from one run to the next).
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/conn/ini_store.h"

namespace {

void CheckReadsBack(const wirra::IniStore& store) {
  const std::string serial = store.Serialize();
  wirra::IniStore again;
  FUZZ_CHECK(again.Parse(serial) == !store.empty());
  FUZZ_CHECK(again == store);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  wirra::IniStore store;
  const bool parsed = store.Parse(text);
  FUZZ_CHECK(parsed == !store.empty());
  CheckReadsBack(store);
  store.ApplyDefines();
  CheckReadsBack(store);
  return 0;
}
