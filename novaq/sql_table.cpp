// The table layer over SQLite 3: column definitions, rows, bound statements.
#include "novaq/sql_table.h"

#include <sqlite3.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/text/text.h"

namespace novaq {

// The table layer turns a column array, ended by a kSqlColumnEnd entry, into a schema with lookup
// by name, and builds rows whose values are all kept as text. CSqlResult prepares one statement,
// binds the parameters by their types and copies every result row into a row of its schema.
// CSqlTable joins a database, a table name and a schema to create, drop, insert into and select
// from one table. Every table and column name must be a plain identifier or the process aborts,
// and values reach SQL only as bound parameters. Statements need an opened database; otherwise
// Execute fails with SQLITE_MISUSE.
bool IsSqlIdentifier(std::string_view name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    // A digit counts only after the first character, so "_ID" and "col2" pass while "2col", "a-b"
    // and the empty name fail.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

namespace {

// A name that is not a plain identifier is a programming error: the layer
// never puts outside text into SQL.
void RequireIdentifier(std::string_view name) {
  if (!IsSqlIdentifier(name)) {
    std::fprintf(stderr, "novaq: SQL name is not an identifier: %.*s\n", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
}

}  // namespace

// A key column is always "_ID", an INTEGER PRIMARY KEY; any other kind gets no name, type or
// flags, which is how the kSqlColumnEnd marker is built.
CSqlColumn::CSqlColumn(int32_t kind)
    : name_(kind == kSqlColumnKey ? "_ID" : ""),
      kind_(kind),
      type_(kind == kSqlColumnKey ? kSqlInteger : kSqlTypeNone),
      flags_(kind == kSqlColumnKey ? kSqlPrimaryKey : 0) {}

CSqlColumn::CSqlColumn(std::string name, int32_t type, int32_t flags)
    : name_(std::move(name)), kind_(kSqlColumnPlain), type_(type), flags_(flags) {}

std::string CSqlColumn::TypeText() const {
  switch (type_) {
    case kSqlInteger:
    case kSqlBool:
    case kSqlTime:
      return "INTEGER";
    case kSqlText:
      return "TEXT";
    case kSqlReal:
      return "REAL";
    default:
      return "";
  }
}

// Trimming drops the blank left by a column without a type, so such a column yields just its name,
// and the key column yields "_ID INTEGER PRIMARY KEY".
std::string CSqlColumn::Definition() const {
  std::string d = name_ + " " + TypeText();
  if (flags_ & kSqlPrimaryKey) d += " PRIMARY KEY";
  if (flags_ & kSqlNotNull) d += " NOT NULL";
  return std::string(platform::TrimView(d, platform::kWhiteSpace));
}

CSqlSchema::CSqlSchema(const CSqlColumn* columns) {
  if (columns == nullptr) return;
  // The loop reads until the end marker, so the array must have one. Each copy records its
  // position as its index; emplace keeps the first entry for a repeated name, while both columns
  // stay in the list.
  for (const CSqlColumn* c = columns; c->Kind() != kSqlColumnEnd; ++c) {
    RequireIdentifier(c->Name());
    CSqlColumn copy = *c;
    copy.SetIndex(static_cast<int32_t>(columns_.size()));
    by_name_.emplace(copy.Name(), columns_.size());
    columns_.push_back(std::move(copy));
  }
}

const CSqlColumn* CSqlSchema::Find(std::string_view name) const {
  const auto it = by_name_.find(name);
  return it == by_name_.end() ? nullptr : &columns_[it->second];
}

namespace {

// part(column) of every column, joined with ", ".
template <typename Part>
std::string JoinColumns(const std::vector<CSqlColumn>& columns, Part part) {
  std::string out;
  for (const auto& c : columns) {
    if (!out.empty()) out += ", ";
    out += part(c);
  }
  return out;
}

}  // namespace

std::string CSqlSchema::ColumnDefinitions() const {
  return JoinColumns(columns_, [](const CSqlColumn& c) { return c.Definition(); });
}

std::string CSqlSchema::ColumnNames() const {
  return JoinColumns(columns_, [](const CSqlColumn& c) { return c.Name(); });
}

bool CSqlDatabase::Open(const std::string& path) {
  Close();
  // Any earlier connection is closed first, so one object holds at most one handle.
  open_code_ = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (open_code_ != SQLITE_OK) {
    // The message comes from the handle when SQLite made one, else from the code; the handle is
    // closed even on failure, since SQLite may allocate one anyway.
    error_ = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(open_code_);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  // Another process may be writing; wait for its lock instead of failing.
  sqlite3_busy_timeout(db_, 5000);
  return true;
}

void CSqlDatabase::Close() {
  if (db_ == nullptr) return;
  sqlite3_close(db_);
  db_ = nullptr;
  error_.clear();
  open_code_ = 1;
}

void CSqlValue::SetText(std::string_view text) {
  text_.assign(text);
  null_ = false;
}

// Integers are kept as decimal text, so -42 becomes "-42"; AsInteger reads them back with sscanf,
// and text that does not start with a number reads as 0.
void CSqlValue::SetInteger(int64_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%" PRId64, value);
  SetText(buf);
}

void CSqlValue::SetTime(int64_t seconds) { SetInteger(seconds); }

// A bool is the one character "1" or "0"; AsBool is true only for a non-null "1".
void CSqlValue::SetBool(bool value) {
  text_ = value ? '1' : '0';
  null_ = false;
}

std::string CSqlValue::AsString() const {
  // Only time values are formatted: the seconds are read as an integer, turned into local time and
  // printed as day-month-year, hour:minute and the short weekday name; a failed conversion gives
  // an empty string.
  if (type_ != kSqlTime) return text_;
  const time_t t = static_cast<time_t>(AsInteger());
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return {};
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%d-%m-%Y %H:%M, %a", &local) == 0) return {};
  return buf;
}

int64_t CSqlValue::AsInteger() const {
  if (null_) return 0;
  long long v = 0;
  if (std::sscanf(text_.c_str(), "%lld", &v) != 1) return 0;
  return v;
}

bool CSqlValue::AsBool() const { return !null_ && text_ == "1"; }

CSqlRow::CSqlRow(const CSqlSchema& schema) : schema_(&schema), values_(schema.Columns().size()) {}

// An unknown column gives nullptr, so the setters below silently do nothing for it.
CSqlValue* CSqlRow::Slot(std::string_view column) {
  const CSqlColumn* c = schema_->Find(column);
  return c == nullptr ? nullptr : &values_[static_cast<size_t>(c->Index())];
}

void CSqlRow::SetText(std::string_view column, std::string_view value) {
  if (CSqlValue* v = Slot(column)) v->SetText(value);
}

void CSqlRow::SetInteger(std::string_view column, int64_t value) {
  if (CSqlValue* v = Slot(column)) v->SetInteger(value);
}

void CSqlRow::SetBool(std::string_view column, bool value) {
  if (CSqlValue* v = Slot(column)) v->SetBool(value);
}

void CSqlRow::SetTime(std::string_view column, int64_t seconds) {
  if (CSqlValue* v = Slot(column)) v->SetTime(seconds);
}

const CSqlValue* CSqlRow::GetValue(std::string_view column) const {
  const CSqlColumn* c = schema_->Find(column);
  return c == nullptr ? nullptr : &values_[static_cast<size_t>(c->Index())];
}

// One "?" per value, and a row has one value per schema column: columns _ID, a and b give "insert
// into t (_ID, a, b) values (?, ?, ?)".
std::string CSqlRow::InsertSql(std::string_view table) const {
  std::string marks;
  for (size_t i = 0; i < values_.size(); ++i) marks += i == 0 ? "?" : ", ?";
  std::string sql = "insert into ";
  sql.append(table);
  sql += " (" + schema_->ColumnNames() + ") values (" + marks + ")";
  return sql;
}

namespace {

// Integer, bool and time values bind the number parsed from their text, unparsable text binding 0;
// SQLITE_TRANSIENT makes SQLite copy the text, so the value may change after binding.
int BindValue(sqlite3_stmt* stmt, int pos, const CSqlValue& v) {
  if (v.IsNull()) return sqlite3_bind_null(stmt, pos);
  switch (v.Type()) {
    case kSqlInteger:
    case kSqlBool:
    case kSqlTime:
      return sqlite3_bind_int64(stmt, pos, v.AsInteger());
    case kSqlReal:
      return sqlite3_bind_double(stmt, pos, std::strtod(v.Text().c_str(), nullptr));
    default:
      return sqlite3_bind_text(stmt, pos, v.Text().data(), static_cast<int>(v.Text().size()),
                               SQLITE_TRANSIENT);
  }
}

}  // namespace

bool CSqlResult::Execute(const std::string& sql, const std::vector<CSqlValue>& params) {
  error_.clear();
  // Rows and error of a previous run are cleared, so a result only ever holds the last statement's
  // output.
  rows_.clear();
  code_ = 1;
  sqlite3* db = db_->Handle();
  if (db == nullptr) {
    code_ = SQLITE_MISUSE;
    error_ = "database not open";
    return false;
  }
  sqlite3_stmt* stmt = nullptr;
  code_ = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code_ != SQLITE_OK) {
    error_ = sqlite3_errmsg(db);
    sqlite3_finalize(stmt);
    return false;
  }
  // SQLite counts parameters from 1; binding stops at the first failure, which then also skips
  // stepping.
  for (size_t i = 0; i < params.size() && code_ == SQLITE_OK; ++i) {
    code_ = BindValue(stmt, static_cast<int>(i + 1), params[i]);
  }
  while (code_ == SQLITE_OK || code_ == SQLITE_ROW) {
    code_ = sqlite3_step(stmt);
    if (code_ != SQLITE_ROW) break;
    CSqlRow row(*schema_);
    const int n = sqlite3_column_count(stmt);
    // Result columns beyond the schema are dropped, so a schema shorter than the query keeps only
    // the leading columns.
    for (int i = 0; i < n && static_cast<size_t>(i) < row.Values().size(); ++i) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
      // SQL NULL gives a null pointer and leaves the slot at its default; the byte count is asked
      // after the text, so it is the length of that text.
      if (text == nullptr) continue;
      const auto len = static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      row.Values()[static_cast<size_t>(i)] =
          CSqlValue(std::string(text, len), schema_->Columns()[static_cast<size_t>(i)].Type());
    }
    rows_.push_back(std::move(row));
  }
  // Running to the end counts as success; any other code, busy or constraint failure included,
  // makes Execute return false.
  if (code_ == SQLITE_DONE) code_ = SQLITE_OK;
  if (code_ != SQLITE_OK) error_ = sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  return code_ == SQLITE_OK;
}

// Null when the statement failed, returned no row or the schema has no column.
const CSqlValue* CSqlResult::FirstValue() const {
  if (code_ != SQLITE_OK || rows_.empty() || rows_.front().Values().empty()) return nullptr;
  return &rows_.front().Values().front();
}

CSqlTable::CSqlTable(CSqlDatabase& db, std::string name, const CSqlColumn* columns)
    : db_(&db), name_(std::move(name)), schema_(columns), result_(db, schema_) {
  RequireIdentifier(name_);
}

std::string CSqlTable::CreateSql() const {
  return "CREATE TABLE " + name_ + " (" + schema_.ColumnDefinitions() + ")";
}

bool CSqlTable::Exists() {
  // The count lands in the first column whatever the schema's first type is.
  static const CSqlColumn kCount[] = {CSqlColumn("n", kSqlInteger, 0), CSqlColumn(kSqlColumnEnd)};
  static const CSqlSchema kCountSchema(kCount);
  CSqlResult r(*db_, kCountSchema);
  CSqlValue name;
  name.SetText(name_);
  if (!r.Execute("select count(*) from sqlite_master where type = 'table' and name = ?", {name})) {
    return false;
  }
  const CSqlValue* v = r.FirstValue();
  return v != nullptr && !v->IsNull() && v->AsInteger() > 0;
}

// A failed existence query also reads as missing, and CREATE TABLE then fails if the table is in
// fact there.
bool CSqlTable::CreateIfMissing() {
  if (Exists()) return true;
  CSqlResult r(*db_, schema_);
  return r.Execute(CreateSql());
}

bool CSqlTable::Drop() {
  CSqlResult r(*db_, schema_);
  return r.Execute("drop table " + name_);
}

const CSqlRow* CSqlTable::SelectById(int64_t id) {
  CSqlValue key("", kSqlInteger);
  key.SetInteger(id);
  // The returned row lives in result_ and stays valid only until this table's next SelectById.
  if (!result_.Execute("select * from " + name_ + " where _ID = ?", {key})) return nullptr;
  return result_.Rows().empty() ? nullptr : &result_.Rows().front();
}

bool CSqlTable::Insert(const CSqlRow* row) {
  if (row == nullptr) return false;
  // Values carry no type of their own; bind each by its column's type.
  std::vector<CSqlValue> params;
  const auto& cols = row->Schema().Columns();
  for (size_t i = 0; i < cols.size(); ++i) {
    const CSqlValue& v = row->Values()[i];
    // Null values stay null; every other value is rebuilt with its column's type so BindValue
    // binds it as that type.
    params.push_back(v.IsNull() ? CSqlValue() : CSqlValue(v.Text(), cols[i].Type()));
  }
  CSqlResult r(*db_, schema_);
  return r.Execute(row->InsertSql(name_), params);
}

// The empty schema gives returned rows no values, so only success or failure is reported.
bool SqlExec(CSqlDatabase& db, const char* sql) {
  static const CSqlColumn kNone[] = {CSqlColumn(kSqlColumnEnd)};
  static const CSqlSchema kNoSchema(kNone);
  CSqlResult r(db, kNoSchema);
  return r.Execute(sql);
}

}  // namespace novaq
