// Path, file and folder helpers against real files in a temporary folder.
#include "common/path_utils.h"
#include "platform/test_util.h"
#include "support/fifo_reader.h"
#include "support/file_size_limit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace common {
namespace {

namespace fs = std::filesystem;

class TempDir : public platform_test::TempFolderTest {
 protected:
  static void WriteBytes(const std::string& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the bytes are on
    // disk before the caller's next line reads them; binary mode keeps them unchanged.
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

TEST(Paths, SeparatorsAndRoots) {
  // The path holds both kinds of separator and the backslash is expected, so a single backslash
  // anywhere outweighs forward slashes; a null path falls back to '/'.
  EXPECT_EQ(PathSeparatorOf("D:/dir\\file"), '\\');
  EXPECT_EQ(PathSeparatorOf("/a/b"), '/');
  EXPECT_EQ(PathSeparatorOf(nullptr), '/');
  EXPECT_TRUE(HasPathSeparator("a\\b"));
  EXPECT_FALSE(HasPathSeparator("ab"));
  EXPECT_FALSE(HasPathSeparator(nullptr));
  // Each row pairs a path with its expected absolute and root results: "D:" counts as neither,
  // "D:/" is absolute but not a root while "D:\\" is both, and the empty string is neither.
  struct Row {
    const char* path;
    bool absolute;
    bool root;
  } rows[] = {
      {"/", true, true},         {"D:\\", true, true},     {"D:", false, false},
      {"/a/b", true, false},     {"a/b", false, false},    {"C:\\x\\y", true, false},
      {"", false, false},        {"D:/", true, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(IsAbsolutePath(row.path), row.absolute) << row.path;
    EXPECT_EQ(IsRootPath(row.path), row.root) << row.path;
  }
}

TEST(Paths, AppendAndStrip) {
  struct Row {
    const char* in;
    const char* appended;
    const char* stripped;
    const char* without_name;
  } rows[] = {
      {"/a/b", "/a/b/", "/a/b", "/a/"},
      {"/a/b/", "/a/b/", "/a/b", "/a/b/"},
      {"C:\\a", "C:\\a\\", "C:\\a", "C:\\"},
      {"C:\\a/b", "C:\\a/b\\", "C:\\a/b", "C:\\"},
      {"", "", "", ""},
      {"/", "/", "/", "/"},
      {"name", "name/", "name", "name"},
  };
  // The 64-byte buffer holds every row's input plus a separator and terminator; the std::string
  // overload is checked against the same expected text as the char-buffer one.
  for (const auto& row : rows) {
    char buffer[64];
    // The buffer is refilled before each call because every helper edits it in place. In the mixed
    // "C:\\a/b" row, the appended separator is a backslash and StripFileName cuts back to "C:\\",
    // so the forward slash is not treated as a separator there.
    strcpy(buffer, row.in);
    EXPECT_STREQ(AppendPathSeparator(buffer), row.appended) << row.in;
    std::string text = row.in;
    AppendPathSeparator(text);
    EXPECT_EQ(text, row.appended);
    strcpy(buffer, row.in);
    EXPECT_STREQ(StripTrailingSeparator(buffer), row.stripped) << row.in;
    strcpy(buffer, row.in);
    StripFileName(buffer);
    EXPECT_STREQ(buffer, row.without_name) << row.in;
  }
  // The bounded form never writes past a full buffer.
  std::unique_ptr<char[]> full(new char[4]);
  // Copying 4 bytes includes the terminator, so "abc" fills the whole 4-byte buffer and there is
  // no room for a separator; the call returns the text unchanged.
  memcpy(full.get(), "abc", 4);
  EXPECT_STREQ(AppendPathSeparator(full.get(), 4), "abc");
  std::unique_ptr<char[]> room(new char[5]);
  memcpy(room.get(), "abc", 4);
  EXPECT_STREQ(AppendPathSeparator(room.get(), 5), "abc/");
  std::unique_ptr<char[]> unterminated(new char[3]);
  memcpy(unterminated.get(), "xyz", 3);
  // With 3 bytes and no terminator, the result is "xy": the last byte of the buffer is given up
  // for a terminator.
  EXPECT_STREQ(AppendPathSeparator(unterminated.get(), 3), "xy");
}

// In a path containing a backslash, only backslashes split off the name, so "C:\\dir/x.png" yields
// "dir/x.png". The extension is lowercased and runs from the last dot even across a separator, as
// in "/a.b/file", and ".tiff" is not counted as an image.
TEST(Paths, NamesAndExtensions) {
  struct Row {
    const char* path;
    const char* name;
    const char* extension;
    bool image;
  } rows[] = {
      {"/a/b/Photo.JPG", "Photo.JPG", ".jpg", true},
      {"C:\\dir\\x.jpeg", "x.jpeg", ".jpeg", true},
      {"C:\\dir/x.png", "dir/x.png", ".png", true},
      {"/a.b/file", "file", ".b/file", false},
      {"plain", "plain", "", false},
      {"/a/b/", "", "", false},
      {"x.tiff", "x.tiff", ".tiff", false},
      {"x.PnG", "x.PnG", ".png", true},
  };
  for (const auto& row : rows) {
    char buffer[64];
    EXPECT_STREQ(GetFileNameFromPath(row.path, buffer, sizeof(buffer)), row.name) << row.path;
    EXPECT_STREQ(GetFileExtensionLower(row.path, buffer, sizeof(buffer)), row.extension);
    EXPECT_EQ(IsImageFileName(row.path), row.image) << row.path;
  }
  char small[4];
  // A 4-byte buffer takes 3 characters plus the terminator; a size of 0 yields nullptr instead of
  // a string.
  EXPECT_STREQ(GetFileNameFromPath("/a/longname", small, sizeof(small)), "lon");
  EXPECT_EQ(GetFileNameFromPath("/a", small, 0), nullptr);
  // A bare "jpg" with no leading dot is not accepted as an image extension.
  EXPECT_FALSE(IsImageExtension("jpg"));
  EXPECT_FALSE(IsImageFileName(nullptr));
}

TEST_F(TempDir, StatAndSizes) {
  WriteBytes(Path("f.bin"), std::string(1234, 'x'));
  EXPECT_TRUE(PathExists(Path("f.bin").c_str()));
  EXPECT_TRUE(PathExists(dir_.c_str()));
  EXPECT_FALSE(PathExists(Path("missing").c_str()));
  EXPECT_FALSE(PathExists(""));
  EXPECT_FALSE(PathExists(nullptr));
  EXPECT_TRUE(IsExistingDirectory(dir_.c_str()));
  EXPECT_FALSE(IsExistingDirectory(Path("f.bin").c_str()));
  EXPECT_FALSE(IsExistingDirectory(nullptr));
  // A missing file and an empty path both report size 0, so 0 alone does not tell a missing file
  // from an empty one.
  EXPECT_EQ(GetFileSizeOf(Path("f.bin").c_str()), 1234u);
  EXPECT_EQ(GetFileSizeOf(Path("missing").c_str()), 0u);
  EXPECT_EQ(GetFileSizeOf(""), 0u);
  struct stat status;
  // StatFile follows the stat convention: 0 on success, nonzero on failure.
  EXPECT_EQ(StatFile(Path("f.bin").c_str(), &status), 0);
  EXPECT_NE(StatFile(Path("missing").c_str(), &status), 0);
}

TEST_F(TempDir, MakeDirTreeAbsoluteAndRelative) {
  std::string deep = Path("a/b/c/");
  EXPECT_TRUE(MakeDirTree(deep.c_str()));
  EXPECT_TRUE(fs::is_directory(Path("a/b/c")));
  // Creating a tree that already exists still succeeds, and RemoveDir below refuses a folder that
  // still has contents.
  EXPECT_TRUE(MakeDirTree(deep.c_str()));  // already there
  EXPECT_TRUE(MakeDirIfMissing(Path("a").c_str()));
  EXPECT_TRUE(RemoveDir(Path("a/b/c").c_str()));
  EXPECT_FALSE(RemoveDir(Path("a").c_str()));  // not empty
  // A relative path ends at its first level instead of climbing forever.
  char old_dir[4096];
  ASSERT_NE(getcwd(old_dir, sizeof(old_dir)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  bool made = MakeDirTree("rel/one/two");
  bool single = MakeDirTree("solo");
  ASSERT_EQ(chdir(old_dir), 0);
  EXPECT_TRUE(made);
  EXPECT_TRUE(single);
  EXPECT_TRUE(fs::is_directory(Path("rel/one/two")));
  EXPECT_TRUE(fs::is_directory(Path("solo")));
  // A file in the way makes it fail.
  WriteBytes(Path("file"), "x");
  // An existing regular file in the middle of the path makes tree creation fail, as do empty and
  // null paths.
  EXPECT_FALSE(MakeDirTree(Path("file/sub").c_str()));
  EXPECT_FALSE(MakeDirTree(""));
  EXPECT_FALSE(MakeDirTree(nullptr));
}

// ReadFileToString appends to the output instead of replacing it, and drops a leading byte-order
// mark. In "late_bom" the mark follows 20480 bytes of data and is kept, so the result is 20480 + 3
// + 3 = 20486 bytes.
TEST_F(TempDir, ReadFileToString) {
  WriteBytes(Path("bom_only"), "\xEF\xBB\xBF");
  WriteBytes(Path("bom_text"), "\xEF\xBB\xBFhello");
  WriteBytes(Path("plain"), "ab");
  // A byte-order mark in the second chunk is data.
  WriteBytes(Path("late_bom"), std::string(20480, 'z') + "\xEF\xBB\xBF" + "end");
  std::string out;
  EXPECT_TRUE(ReadFileToString(Path("bom_only").c_str(), out));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(ReadFileToString(Path("bom_text").c_str(), out));
  EXPECT_EQ(out, "hello");
  EXPECT_TRUE(ReadFileToString(Path("plain").c_str(), out));
  EXPECT_EQ(out, "helloab");  // appended, not replaced
  out.clear();
  EXPECT_TRUE(ReadFileToString(Path("late_bom").c_str(), out));
  EXPECT_EQ(out.size(), 20480u + 6u);
  EXPECT_EQ(out.substr(20480), "\xEF\xBB\xBF" "end");
  EXPECT_FALSE(ReadFileToString(Path("missing").c_str(), out));
  // Only a file is read, and a FIFO is not waited for.
  EXPECT_FALSE(ReadFileToString(dir_.c_str(), out));
  test_support::Fifo fifo(Path("fifo"));
  ASSERT_TRUE(fifo.ok());
  // read starts as true, so a false value afterwards shows the call returned and reported failure;
  // the FIFO has no writer.
  bool read = true;
  EXPECT_TRUE(test_support::EndsWithin([&] { read = ReadFileToString(fifo.path().c_str(), out); }, {&fifo}));
  EXPECT_FALSE(read);
}

TEST_F(TempDir, WriteStringToFile) {
  std::string path = Path("w.txt");
  // false replaces the file's contents and true appends, creating the file if it is missing; a
  // path whose parent folder does not exist fails.
  EXPECT_TRUE(WriteStringToFile(path.c_str(), "one", false));
  EXPECT_TRUE(WriteStringToFile(path.c_str(), "two", true));
  std::string out;
  ReadFileToString(path.c_str(), out);
  EXPECT_EQ(out, "onetwo");
  EXPECT_TRUE(WriteStringToFile(path.c_str(), "new", false));
  out.clear();
  ReadFileToString(path.c_str(), out);
  EXPECT_EQ(out, "new");
  EXPECT_TRUE(WriteStringToFile(Path("fresh").c_str(), "a", true));  // created
  EXPECT_FALSE(WriteStringToFile(Path("no/such/dir").c_str(), "a", false));
}

// A write that fails is reported, and the file keeps what it held: it is
// replaced whole or not at all.
TEST_F(TempDir, WriteStringToFileReportsAFailedWrite) {
  const std::string path = Path("kept.txt");
  ASSERT_TRUE(WriteStringToFile(path.c_str(), "old content", false));
  const std::string big(64 * 1024, 'x');
  {
    // Inside this scope, 64 KiB writes (16 times the 4096 limit) fail in both replace and append
    // modes. After the limit is lifted, the old text must be intact and no name containing ".tmp-"
    // may remain in the folder.
    test_support::ScopedFileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok());
    EXPECT_FALSE(WriteStringToFile(path.c_str(), big, false));
    EXPECT_FALSE(WriteStringToFile(path.c_str(), big, true));
  }
  std::string out;
  ASSERT_TRUE(ReadFileToString(path.c_str(), out));
  EXPECT_EQ(out, "old content");
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

TEST_F(TempDir, CurrentAndProgramFolders) {
  char old_dir[4096];
  ASSERT_NE(getcwd(old_dir, sizeof(old_dir)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  char buffer[4096];
  std::string current = GetCurrentDir(buffer, sizeof(buffer));
  char tiny[8];
  std::string cut = GetCurrentDir(tiny, sizeof(tiny));
  ASSERT_EQ(chdir(old_dir), 0);
  // The expected path is canonicalised and given a trailing "/", because the name of the temporary
  // folder may differ from the resolved working directory.
  EXPECT_EQ(current, fs::canonical(dir_).string() + "/");
  EXPECT_EQ(cut, "");  // does not fit: empty, not a cut path
  std::string exe = GetExeDir(buffer, sizeof(buffer));
  EXPECT_EQ(exe, fs::canonical("/proc/self/exe").parent_path().string() + "/");
  std::unique_ptr<char[]> exact(new char[5]);
  // A 5-byte buffer gives a 4-character program folder, so GetExeDir truncates where GetCurrentDir
  // returned an empty string.
  EXPECT_EQ(strlen(GetExeDir(exact.get(), 5)), 4u);
}

TEST_F(TempDir, ResolveArgPath) {
  WriteBytes(Path("app.conf"), "x");
  std::string program = Path("prog");
  const char* with_option[] = {program.c_str(), "-x", "-CONFIG", "/etc/given.conf"};
  // The option is matched without regard to case ("-CONFIG" against "-config"), and the argument
  // after it is returned as given.
  EXPECT_EQ(ResolveArgPath(4, with_option, "app.conf", "-config"), "/etc/given.conf");
  const char* option_last[] = {program.c_str(), "-config"};
  // An option with no value after it falls back to the default. A relative default is looked up
  // beside the program and must exist, or "" is returned; an absolute default is returned as is.
  EXPECT_EQ(ResolveArgPath(2, option_last, "app.conf", "-config"), Path("app.conf"));
  EXPECT_EQ(ResolveArgPath(2, option_last, "/abs/x.conf", "-config"), "/abs/x.conf");
  EXPECT_EQ(ResolveArgPath(2, option_last, "missing.conf", "-config"), "");
  // A program path longer than the folder's buffer names no folder: the
  // default found where the cut path ends is not beside the program.
  const std::string deep = Path(std::string(200, 'd')) + "/" + std::string(200, 'e');
  // The program path is dir_ plus 200 + 1 + 200 characters plus "/prog", and app.conf exists at
  // both folder levels.
  fs::create_directories(deep);
  WriteBytes(Path(std::string(200, 'd')) + "/app.conf", "x");
  WriteBytes(deep + "/app.conf", "x");
  const std::string long_program = deep + "/prog";
  const char* too_long[] = {long_program.c_str()};
  EXPECT_EQ(ResolveArgPath(1, too_long, "app.conf", "-config"), "");
}

}  // namespace
}  // namespace common
