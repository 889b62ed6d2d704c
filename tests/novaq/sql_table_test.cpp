// The table layer: column definitions, statements, values, and what lands in
// the file as the sqlite3 tool sees it.
#include "novaq/sql_table.h"

#include <gtest/gtest.h>

#include "novaq/test_env.h"

using namespace novaq;
using novaq_test::RunCommand;
using novaq_test::ShellQuote;

namespace {

// The key column comes first, and the end marker only closes the array; it is not counted, so the
// schema has 6 columns and fld_flag sits at index 3.
const CSqlColumn kColumns[] = {
    CSqlColumn(kSqlColumnKey),
    CSqlColumn("fld_name", kSqlText, kSqlNotNull),
    CSqlColumn("fld_count", kSqlInteger, kSqlNotNull),
    CSqlColumn("fld_flag", kSqlBool, kSqlNotNull),
    CSqlColumn("fld_when", kSqlTime, 0),
    CSqlColumn("fld_ratio", kSqlReal, 0),
    CSqlColumn(kSqlColumnEnd),
};

// Unlike the update database helper, this one takes the file path as a parameter and does not
// merge stderr into the output.
std::string Sqlite(const std::string& db, const std::string& sql) {
  int status = 0;
  std::string out = RunCommand("sqlite3 " + ShellQuote(db) + " " + ShellQuote(sql), &status);
  EXPECT_EQ(status, 0) << sql;
  return out;
}

// Bool and time columns are both declared INTEGER. A flag of 0 adds no NOT NULL, and an unknown
// type such as 9 leaves the bare name with no type.
TEST(SqlColumn, DefinitionsAndTypes) {
  EXPECT_EQ(CSqlColumn(kSqlColumnKey).Definition(), "_ID INTEGER PRIMARY KEY");
  EXPECT_EQ(CSqlColumn("a", kSqlText, kSqlNotNull).Definition(), "a TEXT NOT NULL");
  EXPECT_EQ(CSqlColumn("b", kSqlBool, 0).Definition(), "b INTEGER");
  EXPECT_EQ(CSqlColumn("c", kSqlTime, 0).Definition(), "c INTEGER");
  EXPECT_EQ(CSqlColumn("d", kSqlReal, 0).Definition(), "d REAL");
  EXPECT_EQ(CSqlColumn("e", 9, 0).Definition(), "e");
  EXPECT_EQ(CSqlColumn(kSqlColumnEnd).Name(), "");
}

TEST(SqlSchema, EmptyArrayGivesEmptyTable) {
  const CSqlColumn none[] = {CSqlColumn(kSqlColumnEnd)};
  CSqlDatabase db;
  CSqlTable t(db, "t", none);
  EXPECT_TRUE(t.Schema().Columns().empty());
  // With no columns the statement text still has its empty parentheses.
  EXPECT_EQ(t.CreateSql(), "CREATE TABLE t ()");
}

TEST(SqlSchema, IndexesAndNames) {
  CSqlSchema s(kColumns);
  ASSERT_EQ(s.Columns().size(), 6u);
  EXPECT_EQ(s.Find("fld_flag")->Index(), 3);
  EXPECT_EQ(s.Find("missing"), nullptr);
  // The names are joined with ", " in array order, the key included.
  EXPECT_EQ(s.ColumnNames(), "_ID, fld_name, fld_count, fld_flag, fld_when, fld_ratio");
}

TEST(SqlIdentifier, OnlyPlainNames) {
  EXPECT_TRUE(IsSqlIdentifier("tbl_update_files"));
  EXPECT_TRUE(IsSqlIdentifier("_ID"));
  // Each of these is rejected: empty, leading digit, space, semicolon, quote and hyphen.
  for (const char* bad : {"", "1abc", "a b", "a;drop table x", "a'b", "a-b"}) {
    EXPECT_FALSE(IsSqlIdentifier(bad)) << bad;
  }
}

// A default value is null and reads as 0 and false. Text that is not a number also reads as 0 and
// false. A 64-bit integer such as -9000000000 keeps its full value both as a number and as text.
TEST(SqlValue, Conversions) {
  CSqlValue v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_FALSE(v.AsBool());
  v.SetBool(true);
  EXPECT_EQ(v.Text(), "1");
  EXPECT_TRUE(v.AsBool());
  v.SetInteger(-9000000000LL);
  EXPECT_EQ(v.Text(), "-9000000000");
  EXPECT_EQ(v.AsInteger(), -9000000000LL);
  v.SetText("abc");
  EXPECT_EQ(v.AsInteger(), 0);
  EXPECT_FALSE(v.AsBool());
  // A time value built from "86400" reads back as a formatted string rather than the raw seconds.
  CSqlValue t("86400", kSqlTime);
  EXPECT_FALSE(t.AsString().empty());
  EXPECT_NE(t.AsString(), "86400");
}

class SqlTableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets its own new folder, so t.db never exists before SetUp opens it.
    path_ = novaq_test::MakeTempDir() + "/t.db";
    ASSERT_TRUE(db_.Open(path_));
  }
  std::string path_;
  CSqlDatabase db_;
};

TEST_F(SqlTableFile, CreateInsertSelectDrop) {
  CSqlTable t(db_, "tbl_test", kColumns);
  EXPECT_FALSE(t.Exists());
  // Selecting from a table that does not exist gives null rather than failing loudly.
  EXPECT_EQ(t.SelectById(1), nullptr);
  ASSERT_TRUE(t.CreateIfMissing());
  EXPECT_TRUE(t.Exists());
  // A second create on an existing table still reports success.
  EXPECT_TRUE(t.CreateIfMissing());

  CSqlRow row(t.Schema());
  row.SetInteger("_ID", 7);
  row.SetText("fld_name", "it's");
  row.SetInteger("fld_count", 42);
  row.SetBool("fld_flag", true);
  row.SetTime("fld_when", 1700000000);
  // A column not in the schema is ignored; the insert below lists only schema columns.
  row.SetText("no_such_column", "ignored");
  // Every schema column gets a placeholder, so values are bound rather than written into the SQL.
  // The unset fld_ratio is bound as null.
  EXPECT_EQ(row.InsertSql("tbl_test"),
            "insert into tbl_test (_ID, fld_name, fld_count, fld_flag, fld_when, fld_ratio) values (?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(t.Insert(&row));
  EXPECT_FALSE(t.Insert(nullptr));

  const CSqlRow* back = t.SelectById(7);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetValue("fld_name")->AsString(), "it's");
  EXPECT_EQ(back->GetValue("fld_count")->AsInteger(), 42);
  EXPECT_TRUE(back->GetValue("fld_flag")->AsBool());
  EXPECT_EQ(back->GetValue("fld_when")->AsInteger(), 1700000000);
  EXPECT_TRUE(back->GetValue("fld_ratio")->IsNull());
  EXPECT_EQ(back->GetValue("nothing"), nullptr);
  EXPECT_EQ(t.SelectById(8), nullptr);

  // The stored types as SQLite itself reports them.
  db_.Close();
  // The tool runs only after Close. Bool true is stored as integer 1 and the time as its integer
  // seconds.
  EXPECT_EQ(Sqlite(path_, "select typeof(_ID), typeof(fld_name), typeof(fld_count), typeof(fld_flag), "
                          "typeof(fld_when), typeof(fld_ratio), fld_name, fld_flag, fld_when from tbl_test"),
            "integer|text|integer|integer|integer|null|it's|1|1700000000\n");
  EXPECT_EQ(Sqlite(path_, "select sql from sqlite_master where name = 'tbl_test'"),
            "CREATE TABLE tbl_test (_ID INTEGER PRIMARY KEY, fld_name TEXT NOT NULL, fld_count INTEGER NOT NULL, "
            "fld_flag INTEGER NOT NULL, fld_when INTEGER, fld_ratio REAL)\n");

  ASSERT_TRUE(db_.Open(path_));
  CSqlTable again(db_, "tbl_test", kColumns);
  EXPECT_TRUE(again.Drop());
  EXPECT_FALSE(again.Exists());
  // Dropping an already dropped table fails.
  EXPECT_FALSE(again.Drop());
}

// Values never become SQL: texts built to break out of a literal are stored
// as they are and the table survives.
TEST_F(SqlTableFile, HostileTextsAreStoredVerbatim) {
  CSqlTable t(db_, "tbl_test", kColumns);
  ASSERT_TRUE(t.CreateIfMissing());
  // Quotes, a statement terminator, a comment marker, a backslash, a percent sign, a newline,
  // control bytes and non-ASCII text each go through a bound parameter.
  const std::vector<std::string> texts = {
      "x'); drop table tbl_test; --", "'", "''", "a\"b", "\\", "100%", "line\nbreak", "nul-free \x01\x7f",
      "中文"};
  for (size_t i = 0; i < texts.size(); ++i) {
    CSqlRow row(t.Schema());
    row.SetInteger("_ID", static_cast<int64_t>(i + 1));
    row.SetText("fld_name", texts[i]);
    row.SetInteger("fld_count", 0);
    row.SetBool("fld_flag", false);
    ASSERT_TRUE(t.Insert(&row)) << texts[i];
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    const CSqlRow* back = t.SelectById(static_cast<int64_t>(i + 1));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->GetValue("fld_name")->AsString(), texts[i]);
  }
  db_.Close();
  EXPECT_EQ(Sqlite(path_, "select count(*) from tbl_test"), std::to_string(texts.size()) + "\n");
  // The tool sees the first text unchanged, so the drop statement inside it was never run.
  EXPECT_EQ(Sqlite(path_, "select fld_name from tbl_test where _ID = 1"), texts[0] + "\n");
}

TEST_F(SqlTableFile, NotNullViolationFailsWithError) {
  CSqlTable t(db_, "tbl_test", kColumns);
  ASSERT_TRUE(t.CreateIfMissing());
  CSqlRow row(t.Schema());
  // fld_name, fld_count and fld_flag stay null and violate NOT NULL, so the insert fails.
  row.SetInteger("_ID", 1);  // fld_name stays null
  EXPECT_FALSE(t.Insert(&row));
  CSqlResult r(db_, t.Schema());
  // A failed query keeps a nonzero code and an error message and yields no first value.
  EXPECT_FALSE(r.Execute("select * from no_such_table"));
  EXPECT_NE(r.LastCode(), 0);
  EXPECT_FALSE(r.LastError().empty());
  EXPECT_EQ(r.FirstValue(), nullptr);
}

TEST(SqlDatabase, OpenFailsInMissingFolder) {
  CSqlDatabase db;
  // The folder does not exist, so the open fails, leaves an error message and leaves no handle.
  EXPECT_FALSE(db.Open(novaq_test::TestHome() + "/no/such/folder/x.db"));
  EXPECT_FALSE(db.LastError().empty());
  EXPECT_EQ(db.Handle(), nullptr);
}

}  // namespace
