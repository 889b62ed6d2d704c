// File operations on real files in a private temp folder.
#include "platform/files/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/test_util.h"

namespace {

using platform_test::ModeOf;
using platform_test::ReadFile;
using platform_test::TempDir;
using platform_test::WriteFile;

// FileSize gives a value only for regular files; a folder and a missing path both give nullopt.
TEST(Files, StatAndSize) {
  TempDir tmp;
  WriteFile(tmp / "f", "hello");
  // A sparse file past 4 GiB: sizes are 64-bit.
  {
    // ftruncate extends the file to 5e9 bytes without writing data, which tests sizes past 32 bits
    // at no disk cost.
    FILE* big = fopen((tmp / "big").c_str(), "wb");
    ASSERT_NE(big, nullptr);
    ASSERT_EQ(ftruncate(fileno(big), 5'000'000'000LL), 0);
    fclose(big);
  }
  EXPECT_EQ(platform::FileSize(tmp / "f"), 5u);
  EXPECT_EQ(platform::FileSize(tmp / "big"), 5'000'000'000ULL);
  EXPECT_EQ(platform::FileSize(tmp.path()), std::nullopt);
  EXPECT_EQ(platform::FileSize(tmp / "none"), std::nullopt);
  EXPECT_TRUE(platform::PathExists(tmp / "f"));
  EXPECT_TRUE(platform::IsRegularFile(tmp / "f"));
  EXPECT_FALSE(platform::IsDirectory(tmp / "f"));
  EXPECT_TRUE(platform::IsDirectory(tmp.path()));
  EXPECT_FALSE(platform::PathExists(tmp / "none"));
  // An empty path counts as not existing.
  EXPECT_FALSE(platform::PathExists(""));
  auto status = platform::StatPath(tmp / "f");
  ASSERT_TRUE(status);
  EXPECT_GT(status->modified, 1'600'000'000);
}

TEST(Files, RemoveRenameAndEmptyDir) {
  TempDir tmp;
  WriteFile(tmp / "a", "A");
  WriteFile(tmp / "b", "B");
  // The rename replaces an existing target, as rename(2) does; renaming a source that is gone
  // fails.
  EXPECT_TRUE(platform::RenamePath(tmp / "a", tmp / "b"));  // replaces
  EXPECT_EQ(ReadFile(tmp / "b"), "A");
  EXPECT_FALSE(platform::RenamePath(tmp / "a", tmp / "c"));
  EXPECT_TRUE(platform::RemoveFile(tmp / "b"));
  EXPECT_FALSE(platform::PathExists(tmp / "b"));
  // Removing a file that is already absent counts as success, but RemoveFile refuses a folder.
  EXPECT_TRUE(platform::RemoveFile(tmp / "b"));  // already gone
  ASSERT_EQ(mkdir((tmp / "d").c_str(), 0700), 0);
  EXPECT_FALSE(platform::RemoveFile(tmp / "d"));
  WriteFile(tmp / "d/x", "x");
  EXPECT_FALSE(platform::RemoveEmptyDir(tmp / "d"));
  EXPECT_TRUE(platform::RemoveFile(tmp / "d/x"));
  EXPECT_TRUE(platform::RemoveEmptyDir(tmp / "d"));
  EXPECT_FALSE(platform::IsDirectory(tmp / "d"));
}

TEST(Files, CopyKeepsBytesAndMode) {
  TempDir tmp;
  std::string data(200000, '\0');
  // Multiplying by 7 makes the bytes run through all 256 values, zero included, so a copy that
  // stops at NUL or changes bytes would show.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  WriteFile(tmp / "src", data);
  ASSERT_EQ(chmod((tmp / "src").c_str(), 0640), 0);
  EXPECT_TRUE(platform::CopyFile(tmp / "src", tmp / "dst"));
  EXPECT_EQ(ReadFile(tmp / "dst"), data);
  EXPECT_EQ(ModeOf(tmp / "dst"), 0640u);
  // Overwrite allowed by default, refused with fail_if_exists.
  WriteFile(tmp / "old", "old");
  // With fail_if_exists set, an existing target is refused and left untouched.
  EXPECT_FALSE(platform::CopyFile(tmp / "src", tmp / "old", true));
  EXPECT_EQ(ReadFile(tmp / "old"), "old");
  EXPECT_TRUE(platform::CopyFile(tmp / "src", tmp / "old", false));
  EXPECT_EQ(ReadFile(tmp / "old"), data);
  EXPECT_TRUE(platform::CopyFile(tmp / "src", tmp / "new", true));
  EXPECT_FALSE(platform::CopyFile(tmp / "none", tmp / "x"));
  EXPECT_FALSE(platform::CopyFile(tmp.path(), tmp / "x"));
  // No temporary files are left behind.
  auto entries = platform::ListDir(tmp.path());
  ASSERT_TRUE(entries);
  // src, dst, old and new only: a copy leaves no temporary files.
  EXPECT_EQ(entries->size(), 4u);
}

TEST(Files, FreeDiskSpaceMatchesStatvfs) {
  TempDir tmp;
  struct statvfs vfs;
  ASSERT_EQ(statvfs(tmp.path().c_str(), &vfs), 0);
  auto free = platform::FreeDiskSpace(tmp.path());
  ASSERT_TRUE(free);
  // Other processes write meanwhile; the figure must be the available
  // (unprivileged) space in bytes, not blocks, so it is near f_bavail*f_frsize.
  uint64_t expected = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // The absolute difference is taken in this order so that unsigned subtraction cannot wrap.
  uint64_t diff = *free > expected ? *free - expected : expected - *free;
  // A tolerance of 256 MiB allows for other processes writing between the two readings.
  EXPECT_LT(diff, 256ULL << 20);
  EXPECT_FALSE(platform::FreeDiskSpace(tmp / "none"));
}

TEST(Files, ListAndWalk) {
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp / "a/b").c_str(), 0700), 0);
  WriteFile(tmp / "top", "");
  WriteFile(tmp / "a/in_a", "");
  WriteFile(tmp / "a/b/in_b", "");
  // a/loop points back at the temp root; the expected walk lists /a/loop but nothing under it, so
  // the walk reports links and does not follow them.
  ASSERT_EQ(symlink(tmp.path().c_str(), (tmp / "a/loop").c_str()), 0);

  auto entries = platform::ListDir(tmp.path());
  ASSERT_TRUE(entries);
  std::set<std::pair<std::string, bool>> listed;
  for (const auto& e : *entries) listed.insert({e.name, e.is_directory});
  // ListDir is not recursive and does not report "." or "..".
  EXPECT_EQ(listed, (std::set<std::pair<std::string, bool>>{{"a", true}, {"top", false}}));
  EXPECT_FALSE(platform::ListDir(tmp / "none"));

  std::vector<std::string> seen;
  // The trailing slash on the root must not double the separator: paths still begin with the root
  // and "/a".
  EXPECT_TRUE(platform::WalkDir(tmp.path() + "/", [&](const std::string& path, const platform::DirEntry&) {
    seen.push_back(path.substr(tmp.path().size()));
    return true;
  }));
  std::vector<std::string> sorted = seen;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"/a", "/a/b", "/a/b/in_b", "/a/in_a", "/a/loop", "/top"}));
  // Parents come before their children.
  auto pos = [&](const char* p) { return std::find(seen.begin(), seen.end(), p) - seen.begin(); };
  EXPECT_LT(pos("/a"), pos("/a/b"));
  EXPECT_LT(pos("/a/b"), pos("/a/b/in_b"));

  int visits = 0;
  // When the callback returns false the walk stops at once, and WalkDir returns false; here that
  // happens on the second visit.
  EXPECT_FALSE(platform::WalkDir(tmp.path(), [&](const std::string&, const platform::DirEntry&) {
    return ++visits < 2;
  }));
  EXPECT_EQ(visits, 2);
  // A regular file as the root makes the walk fail.
  EXPECT_FALSE(platform::WalkDir(tmp / "top", [](const std::string&, const platform::DirEntry&) { return true; }));
  // The root folder: paths are "/name", and the walk starts (stopped at once).
  std::string first;
  EXPECT_FALSE(platform::WalkDir("/", [&](const std::string& path, const platform::DirEntry&) {
    first = path;
    return false;
  }));
  // For "/" the paths are "/name" and not "//name".
  EXPECT_TRUE(first.size() > 1 && first[0] == '/' && first[1] != '/') << first;
}

TEST(Files, WriteFileAtomicReplacesWhole) {
  TempDir tmp;
  std::string path = tmp / "user.db";
  // 11 bytes with an embedded NUL: the whole buffer is written, not only up to the first zero.
  EXPECT_TRUE(platform::WriteFileAtomic(path, std::string("first\0bytes", 11)));
  EXPECT_EQ(ReadFile(path), std::string("first\0bytes", 11));
  // A new file gets mode 0600 unless a mode is passed, as at 692.
  EXPECT_EQ(ModeOf(path), 0600u);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  EXPECT_TRUE(platform::WriteFileAtomic(path, "second"));
  EXPECT_EQ(ReadFile(path), "second");
  // Replacing a file keeps the mode of the file already there.
  EXPECT_EQ(ModeOf(path), 0644u);  // existing mode kept
  EXPECT_TRUE(platform::WriteFileAtomic(tmp / "empty", ""));
  EXPECT_EQ(platform::FileSize(tmp / "empty"), 0u);
  EXPECT_TRUE(platform::WriteFileAtomic(tmp / "public", "x", 0644));
  EXPECT_EQ(ModeOf(tmp / "public"), 0644u);
  EXPECT_EQ(platform::ReadWholeFile(path), "second");
  EXPECT_FALSE(platform::ReadWholeFile(tmp / "none"));
  // A folder in the way, or a missing folder: failure, nothing left behind.
  ASSERT_EQ(mkdir((tmp / "dir").c_str(), 0700), 0);
  EXPECT_FALSE(platform::WriteFileAtomic(tmp / "dir", "x"));
  EXPECT_FALSE(platform::WriteFileAtomic(tmp / "missing/f", "x"));
  auto entries = platform::ListDir(tmp.path());
  ASSERT_TRUE(entries);
  // Exactly four entries: the failed writes left no temporary files.
  EXPECT_EQ(entries->size(), 4u);  // user.db, empty, public, dir
}

TEST(Files, WriteFileAtomicSeesNoPartialFileUnderConcurrentReaders) {
  TempDir tmp;
  std::string path = tmp / "data";
  const std::string a(300000, 'a');
  const std::string b(300000, 'b');
  ASSERT_TRUE(platform::WriteFileAtomic(path, a));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child replaces the whole file 40 times, alternating contents; a reader must always see
    // one full version, never a mix or a short file.
    for (int i = 0; i < 40; ++i) platform::WriteFileAtomic(path, i % 2 ? a : b);
    _exit(0);
  }
  bool torn = false;
  int status = 0;
  // WNOHANG lets the parent keep reading until the child has exited.
  while (waitpid(child, &status, WNOHANG) == 0) {
    std::string read = ReadFile(path);
    if (read != a && read != b) torn = true;
  }
  EXPECT_FALSE(torn);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const platform::DirEntry& e : platform::ListDir(folder).value_or(std::vector<platform::DirEntry>{}))
    names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

// A save killed (SIGKILL) while its 8 MiB are written leaves the old file
// and nothing beside it.
TEST(Files, AKilledSaveLeavesNothing) {
  TempDir tmp;
  const std::string path = tmp / "users.db";
  WriteFile(path, "old");
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The temporary file is created next to the target and 8 MiB are written to it, but it is
    // never committed.
    platform::TempBeside temp(path);
    const bool written = temp.Write(std::string(8 << 20, 'n'));
    const char byte = written ? 1 : 0;
    // One byte tells the parent that the write is done, so the kill comes after the data and
    // before any commit.
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();  // killed here, before the commit
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 1);
  // SIGKILL cannot be caught, so no destructor or cleanup in the child runs; the checks below
  // expect the old contents and no temporary beside them.
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"users.db"});
}

// Temporaries named beside a target whose writer is gone are removed by the
// next save of that target; one whose writer still holds it, and look-alikes
// of other names, stay.
TEST(Files, TheNextSaveRemovesTemporariesOfGoneWriters) {
  TempDir tmp;
  const std::string path = tmp / "userconfig.db";
  // Only "tmp-" followed by exactly six characters, after this target's own name, counts as a
  // temporary: the seven-character suffix, the empty suffix and the temporary of users.db must all
  // survive.
  for (const char* name : {"userconfig.db.tmp-a1B2c3", "userconfig.db.tmp-Held01", "userconfig.db.tmp-toolong7",
                           "userconfig.db.tmp-", "users.db.tmp-a1B2c3"})
    WriteFile(tmp / name, std::string(1000, 'x'));
  platform::UniqueFd held(open((tmp / "userconfig.db.tmp-Held01").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held.ok());
  // An exclusive flock marks the writer of this temporary as still alive, so the save must leave
  // it.
  ASSERT_EQ(flock(held.get(), LOCK_EX), 0);

  ASSERT_TRUE(platform::WriteFileAtomic(path, "settings"));
  EXPECT_EQ(ReadFile(path), "settings");
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"userconfig.db", "userconfig.db.tmp-", "userconfig.db.tmp-Held01",
                                                          "userconfig.db.tmp-toolong7", "users.db.tmp-a1B2c3"}));
  // Once the lock is released, the next save removes the temporary it left behind.
  held.Close();
  ASSERT_TRUE(platform::WriteFileAtomic(path, "settings 2"));
  EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"userconfig.db", "userconfig.db.tmp-",
                                                          "userconfig.db.tmp-toolong7", "users.db.tmp-a1B2c3"}));
}

}  // namespace
