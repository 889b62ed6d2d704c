// novaq's version document from the update server: whatever it holds, a
// document is refused whole or every pending file passes the rules and comes
// from a section newer than the installed version.
#include <cstring>
#include <string>

#include "common/update_texts.h"
#include "fuzz/fuzz_support.h"
#include "novaq/update_util.h"
#include "novaq/version_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  novaq::UpdatePendingVersion pending;
  const platform::Status read = novaq::ParseVersionDocument(text, "1.2.3", "http://files.example/up/", pending);
  const bool ok = read.ok();
  FUZZ_CHECK(ok == read.message().empty());
  if (!ok) {
    FUZZ_CHECK(pending.files.empty() && pending.version.empty());
    return 0;
  }
  for (const UpdateFileRecord& f : pending.files) {
    FUZZ_CHECK(strnlen(f.src, sizeof f.src) < sizeof f.src);
    FUZZ_CHECK(strnlen(f.dest, sizeof f.dest) < sizeof f.dest);
    FUZZ_CHECK(common::IsHttpUrl(f.src, sizeof f.src - 1));
    FUZZ_CHECK(novaq::IsSafeRelativePath(f.dest));
    FUZZ_CHECK(common::IsMd5Text(f.md5));
    FUZZ_CHECK(f.size >= 0);
    FUZZ_CHECK(common::IsDottedVersion(f.ver));
    FUZZ_CHECK(novaq::IsNewerVersion(f.ver, "1.2.3"));
  }
  FUZZ_CHECK(pending.TotalSize() >= 0);
  return 0;
}
