// A small table layer over SQLite 3: tables described by arrays of column
// definitions, rows of text values addressed by column name.
//
// Table and column names come from the code and are checked to be plain
// identifiers; every value travels as a bound statement parameter, never as
// SQL text. Objects are used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace novaq {

enum SqlColumnKind : int32_t { kSqlColumnPlain = 0, kSqlColumnKey = 1, kSqlColumnEnd = 2 };
enum SqlColumnType : int32_t {
  kSqlTypeNone = 0,
  kSqlInteger = 1,
  kSqlText = 2,
  kSqlReal = 3,
  kSqlBool = 4,
  kSqlTime = 5,  // seconds since 1970-01-01 UTC
};
enum SqlColumnFlags : int32_t { kSqlNotNull = 1, kSqlPrimaryKey = 2 };

// True for a plain SQL identifier: a letter or "_", then letters, digits, "_".
bool IsSqlIdentifier(std::string_view name);

class CSqlColumn {
 public:
  explicit CSqlColumn(int32_t kind);  // kSqlColumnKey: "_ID"; else the end marker
  CSqlColumn(std::string name, int32_t type, int32_t flags);

  const std::string& Name() const { return name_; }
  int32_t Kind() const { return kind_; }
  int32_t Type() const { return type_; }
  int32_t Index() const { return index_; }
  int32_t Flags() const { return flags_; }
  void SetIndex(int32_t index) { index_ = index; }

  std::string TypeText() const;
  std::string Definition() const;

 private:
  std::string name_;
  int32_t kind_;
  int32_t type_;
  int32_t index_ = -1;
  int32_t flags_;
};

class CSqlSchema {
 public:
  // Reads columns up to the first end marker; aborts on a name that is not a
  // plain identifier (names are fixed by the code).
  explicit CSqlSchema(const CSqlColumn* columns);

  const std::vector<CSqlColumn>& Columns() const { return columns_; }
  const CSqlColumn* Find(std::string_view name) const;
  std::string ColumnDefinitions() const;
  std::string ColumnNames() const;

 private:
  std::vector<CSqlColumn> columns_;
  std::map<std::string, size_t, std::less<>> by_name_;
};

class CSqlDatabase {
 public:
  CSqlDatabase() = default;
  ~CSqlDatabase() { Close(); }
  CSqlDatabase(const CSqlDatabase&) = delete;
  CSqlDatabase& operator=(const CSqlDatabase&) = delete;

  // Opens (creating when missing) for reading and writing; path in UTF-8.
  bool Open(const std::string& path);
  void Close();

  sqlite3* Handle() const { return db_; }
  const std::string& LastError() const { return error_; }
  int32_t LastOpenCode() const { return open_code_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_;
  int32_t open_code_ = 1;
};

class CSqlValue {
 public:
  CSqlValue() = default;
  CSqlValue(std::string text, int32_t type) : text_(std::move(text)), null_(false), type_(type) {}

  void SetText(std::string_view text);
  void SetInteger(int64_t value);
  void SetTime(int64_t seconds);
  void SetBool(bool value);

  bool IsNull() const { return null_; }
  int32_t Type() const { return type_; }
  const std::string& Text() const { return text_; }

  // Time values read back as local time "%d-%m-%Y %H:%M, %a"; others as stored.
  std::string AsString() const;
  int64_t AsInteger() const;
  bool AsBool() const;

 private:
  std::string text_;
  bool null_ = true;
  int32_t type_ = 0;
};

class CSqlRow {
 public:
  explicit CSqlRow(const CSqlSchema& schema);

  void SetText(std::string_view column, std::string_view value);
  void SetInteger(std::string_view column, int64_t value);
  void SetBool(std::string_view column, bool value);
  void SetTime(std::string_view column, int64_t seconds);
  const CSqlValue* GetValue(std::string_view column) const;

  const CSqlSchema& Schema() const { return *schema_; }
  std::vector<CSqlValue>& Values() { return values_; }
  const std::vector<CSqlValue>& Values() const { return values_; }

  // "insert into T (a, b) values (?, ?)"; the values are bound on execution.
  std::string InsertSql(std::string_view table) const;

 private:
  CSqlValue* Slot(std::string_view column);

  const CSqlSchema* schema_;
  std::vector<CSqlValue> values_;
};

// Runs one statement and keeps its rows, built with the given schema and
// matched to it by position.
class CSqlResult {
 public:
  CSqlResult(CSqlDatabase& db, const CSqlSchema& schema) : db_(&db), schema_(&schema) {}

  // Runs sql with params bound to its "?" in order; each parameter is bound
  // by its column type (integers, booleans and times as integers).
  bool Execute(const std::string& sql, const std::vector<CSqlValue>& params = {});
  const CSqlValue* FirstValue() const;

  const std::vector<CSqlRow>& Rows() const { return rows_; }
  const std::string& LastError() const { return error_; }
  int32_t LastCode() const { return code_; }

 private:
  CSqlDatabase* db_;
  const CSqlSchema* schema_;
  std::string error_;
  int32_t code_ = 1;
  std::vector<CSqlRow> rows_;
};

class CSqlTable {
 public:
  // name must be a plain identifier (it is fixed by the code).
  CSqlTable(CSqlDatabase& db, std::string name, const CSqlColumn* columns);

  const std::string& Name() const { return name_; }
  const CSqlSchema& Schema() const { return schema_; }

  std::string CreateSql() const;
  bool Exists();
  bool CreateIfMissing();
  bool Drop();
  // The row with that key; valid until this table's next select.
  const CSqlRow* SelectById(int64_t id);
  bool Insert(const CSqlRow* row);

 private:
  CSqlDatabase* db_;
  std::string name_;
  CSqlSchema schema_;
  CSqlResult result_;
};

// Runs a statement without values or rows (transactions, pragmas).
bool SqlExec(CSqlDatabase& db, const char* sql);

}  // namespace novaq
