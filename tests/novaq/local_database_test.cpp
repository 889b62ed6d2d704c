// "update.db": written by novaq and read back with the sqlite3 tool, written
// by the tool and read back by novaq, replaced whole, read while written.
#include "novaq/local_database.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "novaq/test_env.h"
#include "novaq/update_util.h"
#include "novaq/version_document.h"
#include "platform/text/text.h"

using namespace novaq;
using novaq_test::RunCommand;
using novaq_test::ShellQuote;
using novaq_test::UpdateFolder;

namespace {

// UpdateFolder() already ends in a slash, so this is the update folder's own update.db, the path
// SetUp requires the database to report.
std::string DbPath() { return UpdateFolder() + "update.db"; }

// Runs the sqlite3 command-line tool on the database file, with the path and the SQL each
// shell-quoted. Stderr is merged into the output so a failing statement's message appears in the
// test failure. A nonzero exit is recorded as a failure, but the output is still returned. The
// expected strings below rely on the tool's default output: columns joined by '|' and one line per
// row.
std::string Sqlite(const std::string& sql) {
  int status = 0;
  std::string out = RunCommand("sqlite3 " + ShellQuote(DbPath()) + " " + ShellQuote(sql) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << sql << ": " << out;
  return out;
}

UpdateFileRecord File(const char* ver, const char* updatever, const std::string& dest, int32_t size, bool regist) {
  UpdateFileRecord r{};
  platform::CopyBounded(r.ver, sizeof r.ver, ver);
  platform::CopyBounded(r.updatever, sizeof r.updatever, updatever);
  platform::CopyBounded(r.src, sizeof r.src, "http://h/" + dest);
  platform::CopyBounded(r.dest, sizeof r.dest, dest);
  platform::CopyBounded(r.md5, sizeof r.md5, novaq_test::Md5Hex(dest));
  r.size = size;
  r.need_regist = regist ? 1 : 0;
  return r;
}

// Example: Set("1.2.7", 3) gives bin/f0.dll, bin/f1.dll and bin/f2.dll with sizes 100, 101 and
// 102, and need_regist 1, 0, 1 (even indexes register). These are the rows expected after the
// first write below.
UpdatePendingVersion Set(const char* version, int files) {
  UpdatePendingVersion p;
  p.version = version;
  for (int i = 0; i < files; ++i) {
    p.files.push_back(File(version, version, "bin/f" + std::to_string(i) + ".dll", 100 + i, i % 2 == 0));
  }
  return p;
}

class UpdateDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    GetUpdateDir();
    // Removes any update.db left by an earlier test before the database object is taken, so each
    // test starts with no stored file.
    unlink(DbPath().c_str());
    db_ = GetLocalDatabase();
    ASSERT_EQ(db_->Path(), DbPath());
  }
  // Not owned by the fixture; the tests never delete it.
  LocalDataBase* db_ = nullptr;
};

TEST_F(UpdateDatabase, NothingStoredReadsAsNone) {
  EXPECT_EQ(db_->GetNewReadyVersion(), nullptr);
  // Preset to a nonzero value so the test shows that GetFileList resets the count to 0 when it has
  // no list.
  int32_t count = 7;
  EXPECT_EQ(db_->GetFileList(&count), nullptr);
  EXPECT_EQ(count, 0);
  // Even a read that finds nothing leaves the file on disk.
  EXPECT_TRUE(novaq_test::FileExists(DbPath()));
}

TEST_F(UpdateDatabase, StoredSetAsTheToolSeesIt) {
  UpdatePendingVersion p = Set("1.2.7", 3);
  // A backslash, a single quote, a space and non-ASCII text in one destination check that the
  // value is stored byte for byte as given.
  platform::CopyBounded(p.files[1].dest, sizeof p.files[1].dest, "bin\\o'neil 文件.dll");
  // Taken before the write so fld_time can be bounded between this moment and the moment after, in
  // the same seconds that std::time returns.
  const int64_t before = std::time(nullptr);
  ASSERT_TRUE(db_->SetVersionReady(p));

  // One version row with _ID 1 and the file count 3, and its time stored as an SQLite integer
  // rather than text.
  EXPECT_EQ(Sqlite("select _ID, fld_ver, fld_filennum, typeof(fld_time) from tbl_update_version"),
            "1|1.2.7|3|integer\n");
  const int64_t when = std::stoll(Sqlite("select fld_time from tbl_update_version"));
  EXPECT_GE(when, before);
  EXPECT_LE(when, std::time(nullptr));
  EXPECT_EQ(Sqlite("select _ID, fld_ver, fld_updatever, fld_dest, fld_size, fld_need_regist from tbl_update_files "
                   "order by _ID"),
            "1|1.2.7|1.2.7|bin/f0.dll|100|1\n"
            "2|1.2.7|1.2.7|bin\\o'neil 文件.dll|101|0\n"
            "3|1.2.7|1.2.7|bin/f2.dll|102|1\n");
  EXPECT_EQ(Sqlite("select sql from sqlite_master where name = 'tbl_update_files'"),
            "CREATE TABLE tbl_update_files (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_updatever TEXT NOT "
            "NULL, fld_src TEXT NOT NULL, fld_dest TEXT NOT NULL, fld_md5 TEXT NOT NULL, fld_size INTEGER NOT NULL, "
            "fld_need_regist INTEGER NOT NULL)\n");
  EXPECT_EQ(Sqlite("select sql from sqlite_master where name = 'tbl_update_version'"),
            "CREATE TABLE tbl_update_version (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_filennum INTEGER "
            "NOT NULL, fld_time INTEGER NOT NULL)\n");

  // Reading back goes through novaq, not the tool, so this half checks that the written layout
  // round-trips.
  const char* ver = db_->GetNewReadyVersion();
  ASSERT_NE(ver, nullptr);
  EXPECT_STREQ(ver, "1.2.7");
  int32_t count = 0;
  UpdateFileRecord* list = db_->GetFileList(&count);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(list[i].dest, p.files[i].dest);
    EXPECT_STREQ(list[i].src, p.files[i].src);
    EXPECT_STREQ(list[i].md5, p.files[i].md5);
    EXPECT_EQ(list[i].size, p.files[i].size);
    EXPECT_EQ(list[i].need_regist, p.files[i].need_regist);
    // The local path is built from the update folder, the record's version, a slash, the md5 and
    // the file name of dest. For example, bin/f0.dll maps to <folder>1.2.7/<md5>f0.dll.
    EXPECT_EQ(std::string(list[i].local_path),
              UpdateFolder() + "1.2.7/" + p.files[i].md5 + FileNameOfPath(p.files[i].dest));
  }
  // The list comes back as an array that the caller frees with delete[].
  delete[] list;
}

TEST_F(UpdateDatabase, SecondSetReplacesTheFirst) {
  ASSERT_TRUE(db_->SetVersionReady(Set("1.2.7", 3)));
  ASSERT_TRUE(db_->SetVersionReady(Set("1.2.8", 1)));
  // Only the second set's single file row remains, so min and max of fld_ver are both 1.2.8.
  EXPECT_EQ(Sqlite("select count(*), min(fld_ver), max(fld_ver) from tbl_update_files"), "1|1.2.8|1.2.8\n");
  EXPECT_EQ(Sqlite("select fld_ver, fld_filennum from tbl_update_version"), "1.2.8|1\n");
}

// The layout as another writer produces it: rows written with the tool are
// read by novaq field by field.
TEST_F(UpdateDatabase, ReadsRowsWrittenByTheTool) {
  // 150 characters, used at the end to show that a read version holds only its first 99.
  const std::string longver(150, '7');
  const std::string md5(32, 'd');
  // The version row claims 3 files, but only file rows with _ID 1 and 3 exist. The first row's
  // size is 4294967301, which is 4294967296 + 5. The third row's fld_ver, 2.0.0, differs from the
  // version table's.
  Sqlite(
      "CREATE TABLE tbl_update_version (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_filennum INTEGER NOT "
      "NULL, fld_time INTEGER NOT NULL);"
      "CREATE TABLE tbl_update_files (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_updatever TEXT NOT NULL, "
      "fld_src TEXT NOT NULL, fld_dest TEXT NOT NULL, fld_md5 TEXT NOT NULL, fld_size INTEGER NOT NULL, "
      "fld_need_regist INTEGER NOT NULL);"
      "insert into tbl_update_version values (1, '2.0.1', 3, 0);"
      "insert into tbl_update_files values (1, '2.0.1', '2.0.1', 'http://h/a', 'bin/a.dll', '" + md5 +
      "', 4294967301, 1);"
      "insert into tbl_update_files values (3, '2.0.0', '2.0.1', 'http://h/c', 'c.dll', '" + md5 + "', 9, 0);");
  EXPECT_STREQ(db_->GetNewReadyVersion(), "2.0.1");
  int32_t count = 0;
  UpdateFileRecord* list = db_->GetFileList(&count);
  ASSERT_NE(list, nullptr);
  // The count comes from fld_filennum, not from the number of file rows. Each row lands at index
  // _ID - 1, so _ID 3 is list[2].
  ASSERT_EQ(count, 3);
  EXPECT_STREQ(list[0].dest, "bin/a.dll");
  EXPECT_EQ(list[0].size, 5);  // the low 32 bits
  EXPECT_EQ(list[0].need_regist, 1);
  EXPECT_EQ(std::string(list[0].local_path), UpdateFolder() + "2.0.1/" + md5 + "a.dll");
  // A missing row inside the count stays all zero.
  const UpdateFileRecord zero{};
  EXPECT_EQ(memcmp(&list[1], &zero, sizeof zero), 0);
  EXPECT_STREQ(list[2].ver, "2.0.0");
  // The local path uses the row's own fld_ver, 2.0.0, not the version named in tbl_update_version.
  EXPECT_EQ(std::string(list[2].local_path), UpdateFolder() + "2.0.0/" + md5 + "c.dll");
  delete[] list;

  Sqlite("update tbl_update_version set fld_ver = '" + longver + "'");
  EXPECT_EQ(std::string(db_->GetNewReadyVersion()), longver.substr(0, 99));
}

TEST_F(UpdateDatabase, IncompleteContentReadsAsNoList) {
  Sqlite("CREATE TABLE tbl_update_version (_ID INTEGER PRIMARY KEY, fld_ver TEXT NOT NULL, fld_filennum INTEGER NOT "
         "NULL, fld_time INTEGER NOT NULL); insert into tbl_update_version values (1, '3.0.0', 2, 0);");
  int32_t count = 9;
  EXPECT_EQ(db_->GetFileList(&count), nullptr);  // no file table
  EXPECT_EQ(count, 0);
  // A zero count also yields no list, even with no file table involved.
  Sqlite("update tbl_update_version set fld_filennum = 0");
  EXPECT_EQ(db_->GetFileList(&count), nullptr);
  Sqlite("update tbl_update_version set fld_filennum = 2000000000");
  // This file table has only two of the columns that a record is read from.
  Sqlite("CREATE TABLE tbl_update_files (_ID INTEGER PRIMARY KEY, fld_ver TEXT)");
  EXPECT_EQ(db_->GetFileList(&count), nullptr);  // an absurd count is not allocated
  EXPECT_EQ(count, 0);
}

TEST_F(UpdateDatabase, UnreadableFileIsReplacedOnWrite) {
  // 4096 bytes that do not form an SQLite database stand where the file is expected. Reads report
  // nothing, and the next write still succeeds and can be read back.
  ASSERT_TRUE(novaq_test::WriteFile(DbPath(), std::string(4096, 'Z')));
  EXPECT_EQ(db_->GetNewReadyVersion(), nullptr);
  int32_t count = 0;
  EXPECT_EQ(db_->GetFileList(&count), nullptr);
  ASSERT_TRUE(db_->SetVersionReady(Set("4.0.0", 2)));
  EXPECT_STREQ(db_->GetNewReadyVersion(), "4.0.0");
}

// While sets of different sizes are written, every read sees one whole set.
TEST_F(UpdateDatabase, ReadersNeverSeeAHalfWrittenSet) {
  // A complete set is stored before the writer starts, so every read can expect a list.
  ASSERT_TRUE(db_->SetVersionReady(Set("5.0.1", 3)));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 40; ++i) {
      // Alternates an 8-file 5.0.2 set with a 3-file 5.0.1 set, so any mix of two writes would
      // show up as a count that matches neither, or as a record whose version disagrees with the
      // count.
      EXPECT_TRUE(db_->SetVersionReady(i % 2 == 0 ? Set("5.0.2", 8) : Set("5.0.1", 3)));
    }
    done = true;
  });
  int reads = 0;
  // Keeps reading until the writer has finished and at least 5 reads have run, so some reads
  // happen even if the writer finishes first.
  while (!done || reads < 5) {
    int32_t count = 0;
    UpdateFileRecord* list = db_->GetFileList(&count);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(count == 3 || count == 8) << count;
    // The count alone tells which set was read, and every record in it must carry that set's
    // version and a non-empty destination.
    const std::string ver = count == 3 ? "5.0.1" : "5.0.2";
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(std::string(list[i].updatever), ver) << "record " << i << " of " << count;
      ASSERT_NE(list[i].dest[0], '\0');
    }
    delete[] list;
    ++reads;
  }
  writer.join();
}

}  // namespace
