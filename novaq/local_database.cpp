// The update database over the table layer.
#include "novaq/local_database.h"

#include <sqlite3.h>

#include <cstring>
#include <ctime>

#include "novaq/novaq_log.h"
#include "novaq/sql_table.h"
#include "novaq/update_folders.h"
#include "novaq/update_util.h"
#include "novaq/version_document.h"
#include "platform/files/files.h"
#include "platform/sync/mutex.h"
#include "platform/text/text.h"

namespace novaq {

namespace {

const char kVersionTable[] = "tbl_update_version";
const char kFilesTable[] = "tbl_update_files";

// The version table holds a single row with id 1: the version, the number of file rows and the
// time it was written.
const CSqlColumn kVersionColumns[] = {
    CSqlColumn(kSqlColumnKey),
    CSqlColumn("fld_ver", kSqlText, kSqlNotNull),
    CSqlColumn("fld_filennum", kSqlInteger, kSqlNotNull),
    CSqlColumn("fld_time", kSqlTime, kSqlNotNull),
    CSqlColumn(kSqlColumnEnd),
};

// The files table holds one row per pending file, with ids counted from 1 in the pending order.
const CSqlColumn kFileColumns[] = {
    CSqlColumn(kSqlColumnKey),
    CSqlColumn("fld_ver", kSqlText, kSqlNotNull),
    CSqlColumn("fld_updatever", kSqlText, kSqlNotNull),
    CSqlColumn("fld_src", kSqlText, kSqlNotNull),
    CSqlColumn("fld_dest", kSqlText, kSqlNotNull),
    CSqlColumn("fld_md5", kSqlText, kSqlNotNull),
    CSqlColumn("fld_size", kSqlInteger, kSqlNotNull),
    CSqlColumn("fld_need_regist", kSqlBool, kSqlNotNull),
    CSqlColumn(kSqlColumnEnd),
};

// Returned by UpdateGetNewReadyVersion; rewritten by every call.
platform::Mutex g_ready_version_lock;
// The same buffer is returned to every caller, so each call overwrites what an earlier pointer
// shows.
char g_new_ready_version[100] GUARDED_BY(g_ready_version_lock);

// Stops at the first NUL or after size bytes, whichever comes first, so a fixed field filled to
// its end without a terminator still yields size characters.
std::string Field(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Ends a transaction that was not committed.
struct Rollback {
  CSqlDatabase& db;
  bool armed = true;
  // Any early return after BEGIN runs ROLLBACK. WriteAll disarms it after COMMIT, and GetFileList
  // never disarms it, so its read transaction always ends with ROLLBACK.
  ~Rollback() {
    if (armed) SqlExec(db, "ROLLBACK");
  }
};

}  // namespace

LocalDataBase::LocalDataBase(std::string path_utf8) : path_(std::move(path_utf8)) {}

// sqlite_code is set only by failures to open, begin or commit. Table failures leave it as
// SQLITE_OK, so SetVersionReady does not delete the file for them.
bool LocalDataBase::WriteAll(const UpdatePendingVersion& pending, int* sqlite_code) {
  CSqlDatabase db;
  *sqlite_code = SQLITE_OK;
  if (!db.Open(path_)) {
    *sqlite_code = db.LastOpenCode();
    LogMessage("SetVersionReady occur, cannot open file %s %s", path_.c_str(), db.LastError().c_str());
    return false;
  }
  static const CSqlColumn kNone[] = {CSqlColumn(kSqlColumnEnd)};
  static const CSqlSchema kNoSchema(kNone);
  CSqlResult begin(db, kNoSchema);
  // BEGIN IMMEDIATE takes the write lock first. Dropping, recreating and filling both tables is
  // one transaction, so a reader sees either the old content or the new.
  if (!begin.Execute("BEGIN IMMEDIATE")) {
    *sqlite_code = begin.LastCode();
    LogMessage("SetVersionReady begin failed %s", begin.LastError().c_str());
    return false;
  }
  Rollback rollback{db};

  CSqlTable files(db, kFilesTable, kFileColumns);
  CSqlTable version(db, kVersionTable, kVersionColumns);
  auto failed = [&](CSqlTable& t, const char* what) {
    LogMessage("SetVersionReady %s %s failed", what, t.Name().c_str());
    return false;
  };
  // Both tables are dropped and rebuilt on every write, so nothing from an earlier version
  // remains.
  if (files.Exists() && !files.Drop()) return failed(files, "drop");
  if (!files.CreateIfMissing()) return failed(files, "create");
  // Ids are numbered 1 to N because GetFileList reads the rows back by exactly these ids.
  int64_t id = 1;
  for (const UpdateFileRecord& f : pending.files) {
    CSqlRow row(files.Schema());
    row.SetInteger("_ID", id++);
    WriteTextColumn(row, "fld_ver", Field(f.ver, sizeof f.ver));
    WriteTextColumn(row, "fld_updatever", Field(f.updatever, sizeof f.updatever));
    WriteTextColumn(row, "fld_src", Field(f.src, sizeof f.src));
    WriteTextColumn(row, "fld_dest", Field(f.dest, sizeof f.dest));
    WriteTextColumn(row, "fld_md5", Field(f.md5, sizeof f.md5));
    row.SetInteger("fld_size", f.size);
    row.SetBool("fld_need_regist", f.need_regist != 0);
    if (!files.Insert(&row)) return failed(files, "insert into");
  }
  if (version.Exists() && !version.Drop()) return failed(version, "drop");
  if (!version.CreateIfMissing()) return failed(version, "create");
  CSqlRow row(version.Schema());
  row.SetInteger("_ID", 1);
  row.SetText("fld_ver", pending.version);  // digits and dots only
  // GetFileList takes this count as the number of file ids to read.
  row.SetInteger("fld_filennum", static_cast<int64_t>(pending.files.size()));
  row.SetTime("fld_time", static_cast<int64_t>(std::time(nullptr)));
  if (!version.Insert(&row)) return failed(version, "insert into");

  CSqlResult commit(db, kNoSchema);
  if (!commit.Execute("COMMIT")) {
    *sqlite_code = commit.LastCode();
    LogMessage("SetVersionReady commit failed %s", commit.LastError().c_str());
    return false;
  }
  // Disarmed only after COMMIT succeeds.
  rollback.armed = false;
  return true;
}

bool LocalDataBase::SetVersionReady(const UpdatePendingVersion& pending) {
  int code = SQLITE_OK;
  // On failure the code is reduced with 0xff to its primary SQLite code. Only SQLITE_NOTADB or
  // SQLITE_CORRUPT deletes the file and retries once; a second failure returns false.
  if (WriteAll(pending, &code)) return true;
  // A file that is not a database (damaged, or left by something else) is
  // replaced; any other failure keeps the previous content.
  if ((code & 0xff) == SQLITE_NOTADB || (code & 0xff) == SQLITE_CORRUPT) {
    LogMessage("SetVersionReady replacing unreadable database %s", path_.c_str());
    platform::RemoveFile(path_);
    return WriteAll(pending, &code);
  }
  return false;
}

// The lock is held for the whole call because the result lives in one shared buffer. When the file
// cannot be opened, the emptied buffer is returned rather than null.
const char* LocalDataBase::GetNewReadyVersion() {
  platform::MutexLock hold(g_ready_version_lock);
  LogMessage("GetNewReadyVersion dbpath=%s ", path_.c_str());
  g_new_ready_version[0] = '\0';
  LogMessage("GetNewReadyVersion 1");
  CSqlDatabase db;
  if (!db.Open(path_)) {
    LogMessage("GetNewReadyVersion cannot open file %s", path_.c_str());
    return g_new_ready_version;
  }
  LogMessage("GetNewReadyVersion 2");
  LogMessage("GetNewReadyVersion 3");
  CSqlTable version(db, kVersionTable, kVersionColumns);
  if (version.Exists()) {
    LogMessage("GetNewReadyVersion 4");
    if (const CSqlRow* row = version.SelectById(1)) {
      ReadTextColumn(g_new_ready_version, sizeof g_new_ready_version, *row, "fld_ver");
      LogMessage("GetNewReadyVersion 5 g_new_ready_version=%s", g_new_ready_version);
    }
  }
  LogMessage("GetNewReadyVersion g_new_ready_version=%s ", g_new_ready_version);
  db.Close();
  // An empty version, including a missing table or row, returns null.
  return g_new_ready_version[0] == '\0' ? nullptr : g_new_ready_version;
}

UpdateFileRecord* LocalDataBase::GetFileList(int32_t* count) {
  int32_t dummy = 0;
  // count may be null; the value then goes to a local variable.
  if (count == nullptr) count = &dummy;
  *count = 0;
  CSqlDatabase db;
  if (!db.Open(path_)) {
    LogMessage("GetFileList occur, cannot open file %s", path_.c_str());
    return nullptr;
  }
  // One read transaction: the version row and the file rows come from the
  // same write.
  if (!SqlExec(db, "BEGIN")) {
    LogMessage("GetFileList occur, cannot open file %s", path_.c_str());
    return nullptr;
  }
  Rollback end{db};

  CSqlTable version(db, kVersionTable, kVersionColumns);
  std::string ver;
  int64_t n = 0;
  if (version.Exists()) {
    if (const CSqlRow* row = version.SelectById(1)) {
      if (const CSqlValue* v = row->GetValue("fld_ver")) ver = v->AsString();
      if (const CSqlValue* v = row->GetValue("fld_filennum")) n = v->AsInteger();
    }
  }
  // A missing version or a count of 0 or less returns null with *count left at 0.
  if (n <= 0 || ver.empty()) return nullptr;
  // Counts above kMaxFileRows are refused before anything is allocated.
  if (n > kMaxFileRows) {
    LogMessage("GetFileList refused file count %lld", static_cast<long long>(n));
    return nullptr;
  }
  CSqlTable files(db, kFilesTable, kFileColumns);
  if (!files.Exists()) return nullptr;

  // The array is value-initialised, so any row that is missing stays all zero. For example, n = 3
  // with row 2 absent gives records[1] zeroed while *count is still 3.
  auto* records = new UpdateFileRecord[static_cast<size_t>(n)]();
  for (int64_t id = 1; id <= n; ++id) {
    const CSqlRow* row = files.SelectById(id);
    if (row == nullptr) continue;  // a missing row stays all zero
    UpdateFileRecord& r = records[id - 1];
    ReadTextColumn(r.ver, sizeof r.ver, *row, "fld_ver");
    ReadTextColumn(r.updatever, sizeof r.updatever, *row, "fld_updatever");
    ReadTextColumn(r.src, sizeof r.src, *row, "fld_src");
    ReadTextColumn(r.dest, sizeof r.dest, *row, "fld_dest");
    ReadTextColumn(r.md5, sizeof r.md5, *row, "fld_md5");
    if (const CSqlValue* v = row->GetValue("fld_size")) r.size = static_cast<int32_t>(v->AsInteger());
    if (const CSqlValue* v = row->GetValue("fld_need_regist")) r.need_regist = v->AsBool() ? 1 : 0;
    // local_path is not stored in the database; it is derived from the record's other fields.
    platform::CopyBounded(r.local_path, sizeof r.local_path, GetUpdateFileLocalPath(r));
  }
  *count = static_cast<int32_t>(n);
  return records;
}

LocalDataBase* GetLocalDatabase() {
  // The database object is created on the first call and never deleted; every later call returns
  // the same object.
  static LocalDataBase* db = [] {
    LogMessage("GetLocalDatabase");
    LogMessage("LocalDataBase  create ");
    // The path is the update directory plus the database name, cut to 1023 characters and then
    // converted to UTF-8.
    const std::string path = (GetUpdateDir() + kUpdateDatabaseName).substr(0, 1023);
    LogMessage("LocalDataBase  create dbfilename=%s ", path.c_str());
    return new LocalDataBase(ConvertAnsiToUtf8Text(path));
  }();
  return db;
}

}  // namespace novaq
