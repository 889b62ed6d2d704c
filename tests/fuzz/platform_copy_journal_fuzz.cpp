// The file-copy layer's install journal, as found in an installation folder
// after a kill. Input: the journal file. What reads as a journal must write
// back to one that reads the same; recovery from it never leaves the folder.
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/filecopy/copy_journal.h"
#include "platform/filecopy/filecopy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto journal = platform::DecodeCopyJournal(text)) {
    const auto again = platform::DecodeCopyJournal(platform::EncodeCopyJournal(*journal));
    FUZZ_CHECK(again && again->folders == journal->folders && again->renames == journal->renames);
  }
  const std::string root = fuzz::TempDir() + "prog";
  mkdir(root.c_str(), 0700);
  fuzz::WriteFile(root + "/.copy-journal", text);
  (void)platform::RecoverInterruptedCopy(root);
  return 0;
}
