// wirra's settings file: whatever it holds, the cipher key and IV are 32 hex
// digits.
#include <string>

#include "common/logging.h"
#include "fuzz/fuzz_support.h"
#include "wirra/conn/wirra_settings.h"

namespace {

// Accepts exactly 32 characters, each a decimal digit or a letter a to f in either case; any other
// length or character fails.
bool IsHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  common::SetLogLevel(common::kLogFatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input becomes the file's contents, and whatever it holds, the loaded key and IV must each
  // pass the 32-digit test.
  const std::string path = fuzz::InputFile("wirra.ini", data, size);
  const wirra::WirraSettings settings = wirra::LoadWirraSettings(path);
  FUZZ_CHECK(IsHex32(settings.string_cipher_key_hex));
  FUZZ_CHECK(IsHex32(settings.string_cipher_iv_hex));
  return 0;
}
