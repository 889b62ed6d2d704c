// LocalFile against real files, including positions beyond 4 GiB.
#include "common/local_file.h"
#include "platform/test_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace common {
namespace {

namespace fs = std::filesystem;

class LocalFileTest : public platform_test::TempFolderTest {
 protected:
  static std::string Contents(const std::string& path) { return zv_test::ReadFile(path); }
};

// A LocalFile that was never opened reports -1 for size and position, refuses both seeks and moves
// no bytes either way.
TEST_F(LocalFileTest, WithoutAFile) {
  LocalFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Size(), -1);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_FALSE(file.Seek(0));
  EXPECT_FALSE(file.SeekToEnd());
  char byte = 'x';
  EXPECT_EQ(file.Write(&byte, 1), 0u);
  EXPECT_EQ(file.Read(&byte, 1), 0u);
  file.Close();  // harmless
}

// Each row starts from a copy of "hello" or from no file, opens with the mode, writes "XY" at
// offset 0 and checks the file: read mode ignores the write, write mode truncates, update mode
// overwrites in place or creates the file, and modes 3 and -1 are refused.
TEST_F(LocalFileTest, ModesTable) {
  std::string existing = Path("existing.txt");
  std::ofstream(existing) << "hello";
  struct Row {
    int mode;
    bool on_existing;
    bool opens;
    const char* after_write;  // contents after writing "XY" at the start
  } rows[] = {
      {LocalFile::kRead, true, true, "hello"},
      {LocalFile::kWrite, true, true, "XY"},
      {LocalFile::kUpdate, true, true, "XYllo"},
      {LocalFile::kUpdate, false, true, "XY"},  // created when missing
      {LocalFile::kRead, false, false, nullptr},
      {3, true, false, nullptr},
      {-1, true, false, nullptr},
  };
  int n = 0;
  for (const auto& row : rows) {
    // n is incremented as the name is built, so failure messages show the row number counted from
    // 1.
    std::string path = Path("f" + std::to_string(n++));
    if (row.on_existing) fs::copy_file(existing, path);
    LocalFile file;
    ASSERT_EQ(file.Open(path.c_str(), row.mode), row.opens) << n;
    // Rows that fail to open have a null after_write and are not written.
    if (!row.opens) continue;
    file.Write("XY", 2);
    file.Close();
    EXPECT_EQ(Contents(path), row.after_write) << n;
  }
}

// An open LocalFile keeps its handle; the second Open fails before it creates the new path, so "b"
// never appears.
TEST_F(LocalFileTest, SecondOpenIsRefused) {
  LocalFile file;
  ASSERT_TRUE(file.Open(Path("a").c_str(), LocalFile::kWrite));
  EXPECT_FALSE(file.Open(Path("b").c_str(), LocalFile::kWrite));
  EXPECT_FALSE(fs::exists(Path("b")));
}

TEST_F(LocalFileTest, AppendsAtTheEndAndReadsBack) {
  std::string path = Path("log.txt");
  // Each pass opens in update mode and seeks to the end first, so the second line lands after the
  // first and the file holds 4 + 4 = 8 bytes.
  for (const char* line : {"one\n", "two\n"}) {
    LocalFile file;
    ASSERT_TRUE(file.Open(path.c_str(), LocalFile::kUpdate));
    ASSERT_TRUE(file.SeekToEnd());
    EXPECT_EQ(file.Write(line, 4), 4u);
  }
  LocalFile file;
  ASSERT_TRUE(file.Open(path.c_str(), LocalFile::kRead));
  EXPECT_EQ(file.Size(), 8);
  EXPECT_EQ(file.Tell(), 0);  // Size keeps the position
  ASSERT_TRUE(file.Seek(4));
  char buffer[16] = {};
  // From offset 4 only 4 bytes remain, though the buffer holds 16; the zeroed buffer lets STREQ
  // read them, and the next read at the end gives 0.
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 4u);
  EXPECT_STREQ(buffer, "two\n");
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0u);
}

TEST_F(LocalFileTest, Utf8PathName) {
  std::string path = Path("课程.txt");
  LocalFile file;
  ASSERT_TRUE(file.Open(path.c_str(), LocalFile::kWrite));
  file.Write("x", 1);
  file.Close();
  // fs::u8path takes the name as UTF-8, so the check finds the file only under the same name bytes
  // that were passed to Open.
  EXPECT_TRUE(fs::exists(fs::u8path(path)));
}

TEST_F(LocalFileTest, SizesAndPositionsBeyondFourGiB) {
  std::string path = Path("sparse.bin");
  // 5 GiB + 123 is 5368709243 bytes.
  const int64_t big = (int64_t{5} << 30) + 123;  // 5 GiB + 123, sparse
  int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // ftruncate sets the size without writing data, so the test needs no 5 GiB of real writes.
  ASSERT_EQ(ftruncate(fd, big), 0);
  close(fd);
  LocalFile file;
  ASSERT_TRUE(file.Open(path.c_str(), LocalFile::kUpdate));
  EXPECT_EQ(file.Size(), big);
  // The seek, Tell and write near the end all use offsets above 4294967296, so positions must be
  // kept in 64 bits.
  ASSERT_TRUE(file.Seek(big - 3));
  EXPECT_EQ(file.Tell(), big - 3);
  EXPECT_EQ(file.Write("END", 3), 3u);
  EXPECT_EQ(file.Tell(), big);
  // 4 GiB + 1 lies in the hole that ftruncate left, which reads back as a zero byte.
  ASSERT_TRUE(file.Seek((int64_t{4} << 30) + 1));
  char zero = 'x';
  EXPECT_EQ(file.Read(&zero, 1), 1u);
  EXPECT_EQ(zero, '\0');
  ASSERT_TRUE(file.SeekToEnd());
  EXPECT_EQ(file.Tell(), big);
  file.Close();
  // Writing "END" into the last three bytes did not grow the file.
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(path)), big);
}

}  // namespace
}  // namespace common
