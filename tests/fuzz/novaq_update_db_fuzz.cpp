// novaq's update database as it lies on disk: reading any file is safe, and
// the files read write back to a database that reads the same.
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "novaq/local_database.h"
#include "novaq/version_document.h"
#include "platform/files/files.h"

namespace {

// Reads a fixed-size field up to its first zero byte. A field that fills its whole size without a
// terminator fails the run.
std::string Text(const char* field, size_t size) {
  const size_t n = strnlen(field, size);
  FUZZ_CHECK(n < size);
  return std::string(field, n);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UsePrivateHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::TempDir() + "update.db";
  // A journal file left beside the database by an earlier input is removed, so only the freshly
  // written bytes are read.
  platform::RemoveFile(path + "-journal");
  fuzz::WriteFile(path, std::string_view(reinterpret_cast<const char*>(data), size));
  novaq::LocalDataBase db(path);
  const char* ready = db.GetNewReadyVersion();
  // The ready version is copied at once, with null becoming an empty string.
  const std::string version = ready != nullptr ? ready : "";
  int32_t count = -1;
  // The returned array is owned here. The check then requires a null list exactly when the count
  // is zero.
  std::unique_ptr<UpdateFileRecord[]> files(db.GetFileList(&count));
  FUZZ_CHECK((files == nullptr) == (count == 0));
  if (files == nullptr) return 0;

  novaq::UpdatePendingVersion pending;
  pending.version = version;
  pending.files.assign(files.get(), files.get() + count);
  const std::string copy_path = fuzz::TempDir() + "copy.db";
  // The copy database starts from no file, so it holds only what SetVersionReady writes.
  platform::RemoveFile(copy_path);
  novaq::LocalDataBase copy(copy_path);
  FUZZ_CHECK(copy.SetVersionReady(pending));
  int32_t count_back = -1;
  std::unique_ptr<UpdateFileRecord[]> back(copy.GetFileList(&count_back));
  // Fields are compared as terminated text, so bytes after a field's first zero may differ between
  // the two databases.
  FUZZ_CHECK(count_back == count);
  for (int32_t i = 0; i < count; ++i) {
    const UpdateFileRecord& a = files[i];
    const UpdateFileRecord& b = back[i];
    FUZZ_CHECK(Text(a.ver, sizeof a.ver) == Text(b.ver, sizeof b.ver));
    FUZZ_CHECK(Text(a.updatever, sizeof a.updatever) == Text(b.updatever, sizeof b.updatever));
    FUZZ_CHECK(Text(a.src, sizeof a.src) == Text(b.src, sizeof b.src));
    FUZZ_CHECK(Text(a.dest, sizeof a.dest) == Text(b.dest, sizeof b.dest));
    FUZZ_CHECK(Text(a.md5, sizeof a.md5) == Text(b.md5, sizeof b.md5));
    FUZZ_CHECK(Text(a.local_path, sizeof a.local_path) == Text(b.local_path, sizeof b.local_path));
    FUZZ_CHECK(a.size == b.size && a.need_regist == b.need_regist);
  }
  return 0;
}
