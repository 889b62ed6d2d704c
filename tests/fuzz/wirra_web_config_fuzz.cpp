// wirra's web-configuration text: parsing, the serialised form read back
// equal, and the define substitution bounded by the line.
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/conn/ini_store.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  wirra::IniStore store;
  const bool parsed = store.Parse(text);
  FUZZ_CHECK(parsed == !store.empty());
  const std::string serial = store.Serialize();
  wirra::IniStore again;
  FUZZ_CHECK(again.Parse(serial) == parsed);
  FUZZ_CHECK(again.Serialize() == serial);

  // After substitution every pair still fits its line.
  store.ApplyDefines();
  const std::string substituted = store.Serialize();
  size_t start = 0;
  while (start < substituted.size()) {
    const size_t end = substituted.find("\r\n", start);
    FUZZ_CHECK(end != std::string::npos && end - start <= wirra::kMaxIniLineBytes);
    start = end + 2;
  }
  return 0;
}
