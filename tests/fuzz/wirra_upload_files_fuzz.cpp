// wirra's upload file lists from the host: whatever the text, a list that is
// taken holds at least one file, each with a type above 0 and a name.
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "wirra/conn/upload_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto files =
      wirra::ParseUploadFiles(std::string_view(reinterpret_cast<const char*>(data), size));
  if (files) {
    FUZZ_CHECK(!files->empty());
    for (const wirra::UploadFileParam& file : *files) {
      FUZZ_CHECK(file.restype > 0);
      FUZZ_CHECK(!file.filename.empty());
    }
  }
  return 0;
}
