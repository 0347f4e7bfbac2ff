/*
 * Keeps an installation's asset records, settings, edit owners and planned folder moves in one
 * SQLite file, reached through a single connection. Open must succeed first; until then, reads
 * come back empty and changes are refused. Calls are serialised by the mutex m_lock, and SQL runs
 * through Stmt, a scoped handle on a statement that StatementCache keeps prepared. A change that
 * touches several rows runs inside a Transaction, which also records the folder moves belonging to
 * it, so rows and planned moves reach the disk together or not at all. The reason for a failure is
 * noted per thread and read back through LastFailure.
 */
#include "daemon/KadDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdint>
#include <cstdlib>
#include <unordered_map>

#include "daemon/KadStorageLayer.h"
#include "foundation/files/LogMessage.h"
#include "platform/os/PrivateFiles.h"

namespace Kad {

namespace {

// Why the calling thread's last statement failed, kept before a rollback
// can overwrite the connection's error.
thread_local std::string t_failure;

// Turns an SQLite result into the text LastFailure hands out. A full disk and failed file access
// are told in the system's words, anything else in SQLite's own words for the code.
void NoteFailure(sqlite3* db, int rc) {
  // The reason kept as the failed call returned; the database's own may
  // have been overwritten by its clean-up since.
  const int kept = TakeLastStorageError();
  // The reason the storage layer kept wins; the connection's errno is asked only when that is 0.
  const int os = kept ? kept : sqlite3_system_errno(db);
  // The low byte of a result is its primary code, so extended codes are matched too:
  // SQLITE_IOERR_WRITE is 778, that is 10 + 3 * 256, and masks to SQLITE_IOERR, 10.
  if ((rc & 0xFF) == SQLITE_FULL) t_failure = std::strerror(ENOSPC);
  else if (((rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CANTOPEN) && os != 0) t_failure = std::strerror(os);
  else t_failure = sqlite3_errstr(rc);
}

// A new change starts with no failure of its own.
void ForgetFailure() {
  // Both places a reason can wait in are emptied: this thread's text, and the storage layer's kept
  // error, which NoteFailure would otherwise prefer over the new failure's own.
  t_failure.clear();
  TakeLastStorageError();
}

}  // namespace

// Statements prepared once per connection and reused: preparing costs more
// than running most of the daemon's queries.
class StatementCache {
 public:
  // The statements belong to the connection they were prepared on, so that connection must not be
  // fully closed before they are finalized. KadDatabase::Close sees to it, and by the time this
  // runs the map is normally empty.
  ~StatementCache() { Clear(); }
  // Returns the statement for this text, preparing it on first use; null when it cannot be
  // prepared. The cache keeps ownership, so callers reset the statement but do not finalize it.
  sqlite3_stmt* Get(sqlite3* db, const char* sql) {
    // The key is a copy of the text, not the pointer, so a caller may pass the c_str() of a string
    // it has just built and still find the statement prepared earlier.
    auto it = m_statements.find(sql);
    if (it != m_statements.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      LogMessage("KadDatabase> cannot prepare statement: %s", sqlite3_errmsg(db));
      // Nothing is stored for a text that failed, so the next call tries to prepare it again.
      return nullptr;
    }
    m_statements.emplace(sql, stmt);
    return stmt;
  }
  // Must run before the connection is closed, and with no Stmt on a cached statement still alive,
  // since its destructor would touch a finalized statement. The rowsRead count is kept.
  void Clear() {
    for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
    m_statements.clear();
  }
  // Rows read by the statements run so far (kept under the database's lock).
  uint64_t rowsRead = 0;

 private:
  // One statement per distinct text. Two Stmt objects alive at once with the same text would share
  // it and overwrite each other's bindings and position, so loops declare their Stmt inside the
  // body.
  std::unordered_map<std::string, sqlite3_stmt*> m_statements;
};

namespace {

// A cached statement, reset and unbound again when it goes out of scope.
class Stmt {
 public:
  // A failed prepare leaves m_stmt null. Binding then does nothing, and Step, Run and Done report
  // false, so callers can chain calls and test only the end.
  Stmt(sqlite3* db, StatementCache* cache, const char* sql) : m_stmt(cache->Get(db, sql)), m_cache(cache) {}
  // A statement of its own, prepared for this one use: one whose text
  // varies with what a client sent must not fill the cache.
  struct Once {};
  // The text's length is passed along. m_own makes the destructor finalize the statement instead
  // of handing it back for reuse.
  Stmt(sqlite3* db, StatementCache* cache, const std::string& sql, Once) : m_cache(cache), m_own(true) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK) {
      LogMessage("KadDatabase> cannot prepare statement: %s", sqlite3_errmsg(db));
      sqlite3_finalize(m_stmt);
      m_stmt = nullptr;
    }
  }
  ~Stmt() {
    if (!m_stmt) return;
    // Adds the rows returned, the steps of full table scans and the rows put into automatic
    // indexes. The final 1 sets SQLite's counter back to zero; without it a cached statement would
    // add its earlier runs again at each use.
    m_cache->rowsRead += m_rows + static_cast<uint64_t>(sqlite3_stmt_status(m_stmt, SQLITE_STMTSTATUS_FULLSCAN_STEP, 1)) +
                         static_cast<uint64_t>(sqlite3_stmt_status(m_stmt, SQLITE_STMTSTATUS_AUTOINDEX, 1));
    if (m_own) {
      sqlite3_finalize(m_stmt);
      return;
    }
    // An unreset SELECT would go on holding its read position and lock. Resetting keeps the
    // bindings, so they are cleared separately: their copies are freed, and a parameter left
    // unbound next time is NULL rather than an old value.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  // A copy would reset or finalize the same statement a second time.
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  bool Ok() const { return m_stmt != nullptr; }
  sqlite3_stmt* Raw() const { return m_stmt; }
  // Parameters count from 1, columns from 0. With overloads for int64_t and double, a plain int or
  // uint32_t is ambiguous, which is why callers cast to int64_t.
  Stmt& Bind(int i, int64_t v) {
    if (m_stmt) sqlite3_bind_int64(m_stmt, i, v);
    return *this;
  }
  Stmt& Bind(int i, double v) {
    if (m_stmt) sqlite3_bind_double(m_stmt, i, v);
    return *this;
  }
  Stmt& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once. MetaValue binds a temporary string
    // that is gone before the statement is stepped, so a borrowed pointer would dangle.
    if (m_stmt) sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& BindBlob(int i, const std::vector<uint8_t>& v) {
    if (m_stmt) sqlite3_bind_blob(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // Fills three parameters in a row: BindKUID(25, parent) sets 25, 26 and 27. The next free
  // parameter is first + 3.
  Stmt& BindKUID(int first, const KUID& k) {
    return Bind(first, static_cast<int64_t>(k.user)).Bind(first + 1, static_cast<int64_t>(k.content)).Bind(first + 2, static_cast<int64_t>(k.version));
  }
  // SQLITE_ROW: true; done or error: false.
  bool Step() {
    if (!m_stmt) return false;
    // The result is kept for Done, because false alone does not tell the end of the rows from an
    // error. The error is not noted for LastFailure here, as Run does.
    m_last = sqlite3_step(m_stmt);
    if (m_last != SQLITE_ROW) return false;
    ++m_rows;
    return true;
  }
  // Every row stepped through, rather than stopped by an error.
  bool Done() const { return m_last == SQLITE_DONE; }
  // For statements run for their effect. A returned row counts as success too, and a failure is
  // noted at once, before a rollback can replace the connection's error.
  bool Run() {
    if (!m_stmt) return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
    NoteFailure(sqlite3_db_handle(m_stmt), rc);
    return false;
  }
  // Column numbers start at 0. SQLite reads NULL as 0, which GenerateKUID relies on for the MAX of
  // no rows; where the difference matters, the column's type has to be asked first.
  int64_t Int(int i) const { return sqlite3_column_int64(m_stmt, i); }
  double Real(int i) const { return sqlite3_column_double(m_stmt, i); }
  // Valid until the next step.
  std::string_view View(int i) const {
    // The text is fetched before its length, since fetching may convert the value and
    // sqlite3_column_bytes then reports the converted size. NULL becomes an empty view.
    const unsigned char* t = sqlite3_column_text(m_stmt, i);
    return t ? std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)))
             : std::string_view();
  }
  std::string Text(int i) const {
    // The same reading as View, but copied, so the result outlives the next step and the statement
    // itself.
    const unsigned char* t = sqlite3_column_text(m_stmt, i);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(m_stmt, i)))
             : std::string();
  }

 private:
  sqlite3_stmt* m_stmt = nullptr;
  StatementCache* m_cache;
  bool m_own = false;
  uint64_t m_rows = 0;
  int m_last = SQLITE_OK;
};

// Runs a text of one or more statements and stops at the first that fails. What ran before it
// stays in force unless a Transaction surrounds the call, as it does for the schema scripts.
bool Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return true;
  NoteFailure(db, rc);
  LogMessage("KadDatabase> %s", message ? message : "statement failed");
  sqlite3_free(message);
  return false;
}

// Rolls back unless committed.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock right away, so a busy database is met here, after the
  // busy timeout, and not halfway through the change. An older storage error is dropped first so
  // it cannot be given as this change's reason. Callers must test Begun before writing.
  explicit Transaction(sqlite3* db) : m_db(db) {
    TakeLastStorageError();
    m_open = Exec(db, "BEGIN IMMEDIATE");
  }
  // Covers the early returns: a method that returns false midway leaves no partial change. A Stmt
  // declared after the Transaction is destroyed first, so its statement is reset before the
  // rollback.
  ~Transaction() {
    if (m_open) RollBack();
  }
  bool Begun() const { return m_open; }
  bool Commit() {
    if (!m_open) return false;
    // Cleared before COMMIT, so whatever its outcome, the destructor does not roll back a second
    // time.
    m_open = false;
    if (Exec(m_db, "COMMIT")) return true;
    RollBack();
    return false;
  }

 private:
  // A failed commit may have ended the transaction already; the reason
  // kept is the failure's, not the rollback's.
  void RollBack() {
    // Exec notes a failure of ROLLBACK itself, for instance when the transaction has already
    // ended; saving and restoring the text keeps the first reason.
    const std::string failure = t_failure;
    Exec(m_db, "ROLLBACK");
    t_failure = failure;
  }

  sqlite3* m_db;
  // True from a successful BEGIN until Commit is tried.
  bool m_open;
};

const char kSchemaV1[] = R"SQL(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS asset(
  user INTEGER NOT NULL, content INTEGER NOT NULL,
  version INTEGER NOT NULL CHECK(version BETWEEN 0 AND 127),
  installed INTEGER NOT NULL DEFAULT 0,
  location TEXT NOT NULL DEFAULT 'local',
  folder TEXT NOT NULL,
  open_for_edit INTEGER NOT NULL DEFAULT 0,
  name TEXT NOT NULL DEFAULT '', kind TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '', keywords TEXT NOT NULL DEFAULT '',
  category_class TEXT NOT NULL DEFAULT '', category_region TEXT NOT NULL DEFAULT '',
  category_era TEXT NOT NULL DEFAULT '', build REAL NOT NULL DEFAULT 0,
  faulty INTEGER NOT NULL DEFAULT 0, warnings INTEGER NOT NULL DEFAULT 0,
  locally_modified INTEGER NOT NULL DEFAULT 0, user_flag INTEGER NOT NULL DEFAULT 0,
  author TEXT NOT NULL DEFAULT '',
  installed_at INTEGER NOT NULL DEFAULT 0, modified_at INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(user, content, version));
CREATE TABLE IF NOT EXISTS asset_ref(
  user INTEGER, content INTEGER, version INTEGER, rel INTEGER, ordinal INTEGER,
  ref_user INTEGER NOT NULL, ref_content INTEGER NOT NULL, ref_version INTEGER NOT NULL,
  PRIMARY KEY(user, content, version, rel, ordinal),
  FOREIGN KEY(user, content, version) REFERENCES asset ON DELETE CASCADE);
CREATE TABLE IF NOT EXISTS setting(section TEXT NOT NULL, key TEXT NOT NULL, ordinal INTEGER NOT NULL,
  value TEXT NOT NULL, PRIMARY KEY(section COLLATE NOCASE, key COLLATE NOCASE));
CREATE TABLE IF NOT EXISTS local_data(user INTEGER, content INTEGER, version INTEGER, name TEXT,
  soup BLOB NOT NULL, PRIMARY KEY(user, content, version, name));
CREATE TABLE IF NOT EXISTS creator(user_id INTEGER PRIMARY KEY, number INTEGER NOT NULL DEFAULT -1,
  name TEXT NOT NULL DEFAULT '');
CREATE TABLE IF NOT EXISTS pending_move(seq INTEGER PRIMARY KEY, src TEXT NOT NULL, dst TEXT NOT NULL);
INSERT OR IGNORE INTO meta(key, value) VALUES('kuid_user', '-1');
INSERT OR IGNORE INTO meta(key, value) VALUES('next_content', '1');
INSERT OR REPLACE INTO meta(key, value) VALUES('schema_version', '1');
PRAGMA user_version = 1;
)SQL";

// What the asset record answers beyond the configuration's fields. Schema 1
// cached a creator name taken from an asset (its number the user's own) and
// never refreshed it: those rows go, as names now come from the assets on
// every request.
const char kSchemaV2[] = R"SQL(
ALTER TABLE asset ADD COLUMN on_service INTEGER NOT NULL DEFAULT 0;
ALTER TABLE asset ADD COLUMN archived INTEGER NOT NULL DEFAULT 0;
ALTER TABLE asset ADD COLUMN parent_user INTEGER NOT NULL DEFAULT -1;
ALTER TABLE asset ADD COLUMN parent_content INTEGER NOT NULL DEFAULT -1;
ALTER TABLE asset ADD COLUMN parent_version INTEGER NOT NULL DEFAULT 127;
DELETE FROM creator WHERE number = user_id;
INSERT OR REPLACE INTO meta(key, value) VALUES('schema_version', '2');
PRAGMA user_version = 2;
)SQL";

// The look-ups a request makes go through indexes, so that what it costs
// follows the rows it asks for, not those installed: an asset by its
// folder, the folders of the installed assets of a location and of those
// open for edit (which a start compares with the folders on the disk), the
// assets that name one (obsolete-table), and each category code of an
// asset's class, which a category search starts from.
const char kSchemaV3[] = R"SQL(
CREATE INDEX IF NOT EXISTS asset_folder ON asset(folder);
CREATE INDEX IF NOT EXISTS asset_place ON asset(installed, location, folder);
CREATE INDEX IF NOT EXISTS asset_editing ON asset(folder) WHERE open_for_edit <> 0;
CREATE INDEX IF NOT EXISTS asset_ref_target ON asset_ref(ref_user, ref_content, ref_version);
CREATE TABLE IF NOT EXISTS asset_category(code TEXT NOT NULL, user INTEGER NOT NULL, content INTEGER NOT NULL,
  version INTEGER NOT NULL, PRIMARY KEY(code, user, content, version),
  FOREIGN KEY(user, content, version) REFERENCES asset ON DELETE CASCADE) WITHOUT ROWID;
CREATE INDEX IF NOT EXISTS asset_category_asset ON asset_category(user, content, version);
INSERT OR REPLACE INTO meta(key, value) VALUES('schema_version', '3');
PRAGMA user_version = 3;
)SQL";

// The codes of a category-class list, each once: ";" parts up to a "|"
// (as MatchCategoryTerm reads the list), empty ones skipped.
std::vector<std::string> CategoryCodes(const std::string& text) {
  // Rebuilt from c_str(), so the list ends at the first zero byte.
  const std::string list(text.c_str());
  std::vector<std::string> codes;
  size_t at = 0;
  while (at < list.size() && list[at] != '|') {
    // With no separator left, find_first_of gives npos and the end of the list is taken. In
    // "AB;CD;;AB|EF" the parts are AB and CD, then an empty one, then AB again, and the "|" ends
    // the reading: the result is AB, CD.
    const size_t end = std::min(list.find_first_of(";|", at), list.size());
    if (end > at) {
      std::string code = list.substr(at, end - at);
      // A repeated code would break the primary key of asset_category, and with it the whole
      // change being written.
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(std::move(code));
    }
    // Steps past a ";" to the next part. At a "|" or the end it stays there, which ends the loop.
    at = end < list.size() && list[end] == ';' ? end + 1 : end;
  }
  return codes;
}

// Made on every open rather than by a schema step: a file of any schema
// gets it, and a daemon without it leaves it alone.
const char kEditOwners[] =
    "CREATE TABLE IF NOT EXISTS edit_owner(user INTEGER NOT NULL, content INTEGER NOT NULL, version INTEGER NOT NULL, "
    "run INTEGER NOT NULL, session INTEGER NOT NULL, PRIMARY KEY(user, content, version))";

// This order is shared by kAssetValues, BindRow and RowFrom; a new column has to be added to all
// of them and to kAssetColumnCount. The names must stay separated by a comma and one blank,
// because VisitAssets finds them that way to prefix the table's alias.
const char kAssetColumns[] =
    "user, content, version, installed, location, folder, open_for_edit, name, kind, description, keywords, "
    "category_class, category_region, category_era, build, faulty, warnings, locally_modified, user_flag, author, "
    "installed_at, modified_at, on_service, archived, parent_user, parent_content, parent_version";
// Also the index of the first column a query adds after these: they occupy 0 to 26, so an extra
// one is read at 27.
constexpr int kAssetColumnCount = 27;

// Continues an INSERT whose column list is kAssetColumns, starting with that list's closing
// bracket.
const char kAssetValues[] =
    ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
    "?23, ?24, ?25, ?26, ?27)";

// The row's fields in the order of kAssetColumns.
void BindRow(Stmt& s, const AssetRow& r) {
  // Parameters are one higher than the columns RowFrom reads: folder is bound as 6 and read back
  // as column 5. The two KUIDs take 1 to 3 and 25 to 27.
  s.BindKUID(1, r.kuid)
      .Bind(4, static_cast<int64_t>(r.installed))
      .Bind(5, r.location)
      .Bind(6, r.folder)
      .Bind(7, static_cast<int64_t>(r.openForEdit))
      .Bind(8, r.name)
      .Bind(9, r.kind)
      .Bind(10, r.description)
      .Bind(11, r.keywords)
      .Bind(12, r.categoryClass)
      .Bind(13, r.categoryRegion)
      .Bind(14, r.categoryEra)
      .Bind(15, r.build)
      .Bind(16, static_cast<int64_t>(r.faulty))
      .Bind(17, static_cast<int64_t>(r.warnings))
      .Bind(18, static_cast<int64_t>(r.locallyModified))
      .Bind(19, static_cast<int64_t>(r.userFlag))
      .Bind(20, r.author)
      .Bind(21, r.installedAt)
      .Bind(22, r.modifiedAt)
      .Bind(23, static_cast<int64_t>(r.onService))
      .Bind(24, static_cast<int64_t>(r.archived))
      .BindKUID(25, r.parent);
}

// Reads the current row of a SELECT that starts with kAssetColumns. missingDependencies is no
// stored column: FindAsset and VisitAssets fill it in afterwards, and rows from other queries keep
// its default.
AssetRow RowFrom(const Stmt& s) {
  AssetRow r;
  r.kuid = KUID(static_cast<int32_t>(s.Int(0)), static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2)));
  r.installed = s.Int(3) != 0;
  r.location = s.Text(4);
  r.folder = s.Text(5);
  r.openForEdit = s.Int(6) != 0;
  r.name = s.Text(7);
  r.kind = s.Text(8);
  r.description = s.Text(9);
  r.keywords = s.Text(10);
  r.categoryClass = s.Text(11);
  r.categoryRegion = s.Text(12);
  r.categoryEra = s.Text(13);
  r.build = s.Real(14);
  r.faulty = s.Int(15) != 0;
  r.warnings = s.Int(16) != 0;
  r.locallyModified = s.Int(17) != 0;
  r.userFlag = static_cast<uint32_t>(s.Int(18));
  r.author = s.Text(19);
  r.installedAt = s.Int(20);
  r.modifiedAt = s.Int(21);
  r.onService = s.Int(22) != 0;
  r.archived = s.Int(23) != 0;
  r.parent = KUID(static_cast<int32_t>(s.Int(24)), static_cast<int32_t>(s.Int(25)), static_cast<int32_t>(s.Int(26)));
  return r;
}

}  // namespace

// The cache lives as long as the object, not the connection, so RowsRead can be asked even while
// the database is closed.
KadDatabase::KadDatabase() : m_statements(std::make_unique<StatementCache>()) {}

// Closes first, so the statements are finalized while their connection still exists.
KadDatabase::~KadDatabase() { Close(); }

// Opens or creates the file, sets up the connection and brings the schema up to date. On failure
// everything is undone, m_db is null again and error says why, so a later call can start afresh.
bool KadDatabase::Open(const std::string& path, std::string& error) {
  std::lock_guard<std::mutex> lock(m_lock);
  // A database already open stays as it is, whatever path is given now.
  if (m_db) return true;
  // Made here, the user's alone whatever the umask: the journal files take
  // the database file's mode.
  OSSupport::MakePrivateFile(path);
  // NOMUTEX turns off SQLite's own locking of the connection. That holds only because m_lock is
  // taken around its use, so a new method must take it too.
  const int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 StorageLayerName());
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails: it carries the message and
    // still has to be closed. It is null only when there was no memory for it.
    error = m_db ? sqlite3_errmsg(m_db) : "out of memory";
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  }
  // A lock held by another connection is waited for up to 5 seconds before a statement fails as
  // busy.
  sqlite3_busy_timeout(m_db, 5000);
  // WAL with FULL sync: a committed transaction is on disk before COMMIT
  // returns, so a kill at any moment loses nothing that was acknowledged.
  bool walOk = false;
  {
    Stmt wal(m_db, m_statements.get(), "PRAGMA journal_mode=WAL");
    walOk = wal.Step() && wal.Text(0) == "wal";
  }
  // Foreign keys are off by default, belong to the connection and cannot be switched inside a
  // transaction, so they are turned on before Migrate begins one. Without them, deleting an asset
  // would leave its asset_ref rows behind.
  if (!walOk || !Exec(m_db, "PRAGMA synchronous=FULL") || !Exec(m_db, "PRAGMA foreign_keys=ON") || !Migrate(error) ||
      !Exec(m_db, kEditOwners)) {
    // Migrate writes its own message, which is kept. The message is read before the connection is
    // closed, as it belongs to it.
    if (error.empty()) error = walOk ? sqlite3_errmsg(m_db) : "not an SQLite database, or write-ahead logging refused";
    // sqlite3_close refuses a connection that still has prepared statements, so they go first.
    m_statements->Clear();
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  }
  return true;
}

// Brings the file to the current schema by running the steps it lacks, in order. A new file
// reports version 0 and gets them all; one at 2 gets only the third. Open calls this with m_lock
// held.
bool KadDatabase::Migrate(std::string& error) {
  int64_t current = 0;
  {
    Stmt version(m_db, m_statements.get(), "PRAGMA user_version");
    if (!version.Step()) {
      error = sqlite3_errmsg(m_db);
      return false;
    }
    // Read in a block of its own, so the statement is reset before the schema changes.
    current = version.Int(0);
  }
  if (current > kSchemaVersion) {
    // A newer daemon only ever adds columns, so its file stays readable.
    LogMessage("KadDatabase> database schema %lld is newer than this daemon's %d; using it as it is",
               static_cast<long long>(current), kSchemaVersion);
    return true;
  }
  if (current == kSchemaVersion) return true;
  // The steps, the category index and the version number are one transaction, so a kill midway
  // leaves the old schema whole and the next start tries again.
  Transaction tx(m_db);
  // The second step's ALTER TABLE would fail on columns that exist already, so its version test is
  // essential. The third needs no test, since a file that is up to date has returned above.
  if (!tx.Begun() || (current < 1 && !Exec(m_db, kSchemaV1)) || (current < 2 && !Exec(m_db, kSchemaV2)) ||
      !Exec(m_db, kSchemaV3) || !IndexCategories() || !tx.Commit()) {
    error = std::string("cannot create the schema: ") + sqlite3_errmsg(m_db);
    return false;
  }
  return true;
}

// Fills asset_category for the rows already in the file. It runs inside Migrate's transaction, and
// writes to another table than the one it is reading, so the scan is not disturbed.
bool KadDatabase::IndexCategories() {
  // Once, as the index comes: the rows written since keep it themselves.
  Stmt s(m_db, m_statements.get(), "SELECT user, content, version, category_class FROM asset");
  while (s.Step()) {
    AssetRow row;
    row.kuid = KUID(static_cast<int32_t>(s.Int(0)), static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2)));
    row.categoryClass = s.Text(3);
    if (!WriteCategoryCodes(row)) return false;
  }
  // Tells the end of the rows from a read error; after an error the half-filled index must not be
  // committed.
  return s.Done();
}

// Replaces the codes kept for one asset. The caller holds m_lock and an open transaction, and has
// already written the asset's row, which the foreign key requires.
bool KadDatabase::WriteCategoryCodes(const AssetRow& row) {
  Stmt d(m_db, m_statements.get(), "DELETE FROM asset_category WHERE user = ?1 AND content = ?2 AND version = ?3");
  if (!d.BindKUID(1, row.kuid).Run()) return false;
  for (const std::string& code : CategoryCodes(row.categoryClass)) {
    // Declared inside the loop so that the shared statement is reset and unbound between two
    // codes.
    Stmt i(m_db, m_statements.get(), "INSERT INTO asset_category(code, user, content, version) VALUES(?1, ?2, ?3, ?4)");
    if (!i.Bind(1, code).BindKUID(2, row.kuid).Run()) return false;
  }
  return true;
}

// May be called more than once: the destructor calls it again after an explicit close, and finds
// m_db null.
void KadDatabase::Close() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return;
  // Finalized first, so that closing really ends the connection; sqlite3_close_v2 would otherwise
  // keep it alive until its last statement goes.
  m_statements->Clear();
  // Copies the write-ahead log into the database file and cuts it to zero length. The result may
  // be ignored: committed changes still in the log are read from there at the next open.
  sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  sqlite3_close_v2(m_db);
  m_db = nullptr;
}

// For use with m_lock held and the database open. It must not take the lock itself, as a
// std::mutex cannot be taken twice by one thread. A read that fails gives the fallback just as a
// missing key does.
std::string KadDatabase::MetaValue(const char* key, const char* fallback) {
  Stmt s(m_db, m_statements.get(), "SELECT value FROM meta WHERE key = ?1");
  s.Bind(1, std::string(key));
  return s.Step() ? s.Text(0) : std::string(fallback);
}

// Changes only whose KUIDs are issued. The counter stays where it was, and GenerateKUID moves it
// past the numbers the new user already holds.
void KadDatabase::SetKuidUser(int32_t user) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return;
  Stmt s(m_db, m_statements.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES('kuid_user', ?1)");
  s.Bind(1, std::to_string(user)).Run();
}

// Has to be asked on the thread that made the failed change, and before its next one. The general
// wording serves when nothing was noted, as when the database is not open or a statement could not
// be prepared.
std::string KadDatabase::LastFailure() { return t_failure.empty() ? std::string("the database refused the change") : t_failure; }

// Issues the next content number of the configured user, or kNullKUID on failure. With the counter
// at 5 and an installed asset of the user numbered 9, it issues 10 and stores 11.
KUID KadDatabase::GenerateKUID() {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return kNullKUID;
  Transaction tx(m_db);
  if (!tx.Begun()) return kNullKUID;
  const int64_t user = std::strtoll(MetaValue("kuid_user", "-1").c_str(), nullptr, 10);
  int64_t next = std::strtoll(MetaValue("next_content", "1").c_str(), nullptr, 10);
  // Assets of the user arrive by install too, with numbers the counter never
  // issued: it moves past every one held, in any version, so a new asset
  // never takes an installed one's place.
  {
    Stmt held(m_db, m_statements.get(), "SELECT MAX(content) FROM asset WHERE user = ?1");
    if (!held.Bind(1, user).Step()) return kNullKUID;
    // MAX over no rows is NULL and reads as 0, so a user without assets starts from the counter,
    // and at 1 at the lowest. The 64-bit sum cannot overflow even when INT32_MAX is held.
    next = std::max({next, held.Int(0) + 1, int64_t{1}});
  }
  // A KUID's content is a 32-bit number, and a larger one would be cut by the cast below.
  // INT32_MAX itself can still be issued.
  if (next > INT32_MAX) {
    LogMessage("KadDatabase> no content number of user %lld is left to issue", static_cast<long long>(user));
    // Set by hand, as no statement failed that would have noted a reason.
    t_failure = "no content number is left to issue";
    return kNullKUID;
  }
  Stmt s(m_db, m_statements.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES('next_content', ?1)");
  // The counter is committed before the number is handed out. A kill in between wastes a number
  // but does not issue it twice.
  if (!s.Bind(1, std::to_string(next + 1)).Run() || !tx.Commit()) return kNullKUID;
  // A negative user exists only at version 127: any other version makes a
  // KUID that no text form carries, and it would come back null from the
  // first config.txt written with it.
  const int32_t version = user < 0 ? 127 : 0;
  return KUID(static_cast<int32_t>(user), static_cast<int32_t>(next), version);
}

// An absent setting gives no value, which differs from one stored as empty text. A closed database
// or a read error also looks absent.
std::optional<std::string> KadDatabase::ReadSetting(const std::string& section, const std::string& key) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return std::nullopt;
  Stmt s(m_db, m_statements.get(), "SELECT value FROM setting WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE");
  s.Bind(1, section).Bind(2, key);
  if (!s.Step()) return std::nullopt;
  return s.Text(0);
}

// Reads a setting as yes or no: " Off " is trimmed and lowered to "off" and gives false, while
// "1", "yes" or any other word gives true. An absent or blank one gives the fallback. ReadSetting
// takes the lock, so it must not be held here.
bool KadDatabase::ReadSettingFlag(const std::string& section, const std::string& key, bool fallback) {
  std::string value = ReadSetting(section, key).value_or(std::string());
  // The character functions are undefined for negative values, which a plain char can hold for
  // bytes beyond ASCII; hence unsigned char.
  const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  value.erase(value.begin(), std::find_if_not(value.begin(), value.end(), blank));
  // base() turns the reverse position of the last non-blank character into the forward position
  // just after it, where the erasing starts.
  value.erase(std::find_if_not(value.rbegin(), value.rend(), blank).base(), value.end());
  if (value.empty()) return fallback;
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return value != "0" && value != "false" && value != "no" && value != "off";
}

bool KadDatabase::WriteSetting(const std::string& section, const std::string& key, const std::string& value) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  // Updating first keeps the setting's place in its section and the spelling its names were first
  // written with.
  Stmt u(m_db, m_statements.get(), "UPDATE setting SET value = ?3 WHERE section = ?1 COLLATE NOCASE AND key = ?2 COLLATE NOCASE");
  if (!u.Bind(1, section).Bind(2, key).Bind(3, value).Run()) return false;
  // Counts the rows matched, even where the new value equals the old, so 0 means that the setting
  // does not exist yet.
  if (sqlite3_changes(m_db) > 0) return true;
  // An aggregate returns one row even for an empty section. MAX is then NULL and COALESCE gives 0;
  // with ordinals 0 to 4 in use, the new setting gets 5.
  Stmt i(m_db, m_statements.get(),
         "INSERT INTO setting(section, key, ordinal, value) SELECT ?1, ?2, "
         "COALESCE(MAX(ordinal) + 1, 0), ?3 FROM setting WHERE section = ?1 COLLATE NOCASE");
  return i.Bind(1, section).Bind(2, key).Bind(3, value).Run();
}

std::vector<std::pair<std::string, std::string>> KadDatabase::ReadSettingsGroup(const std::string& section) {
  std::vector<std::pair<std::string, std::string>> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  Stmt s(m_db, m_statements.get(), "SELECT key, value FROM setting WHERE section = ?1 COLLATE NOCASE ORDER BY ordinal");
  s.Bind(1, section);
  while (s.Step()) out.emplace_back(s.Text(0), s.Text(1));
  return out;
}

// Replaces the whole section: a key not among values is gone afterwards. On failure the old
// section stays, as the deletion is rolled back with the rest.
bool KadDatabase::WriteSettingsGroup(const std::string& section,
                                     const std::vector<std::pair<std::string, std::string>>& values) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Transaction tx(m_db);
  if (!tx.Begun()) return false;
  Stmt d(m_db, m_statements.get(), "DELETE FROM setting WHERE section = ?1 COLLATE NOCASE");
  if (!d.Bind(1, section).Run()) return false;
  int64_t ordinal = 0;
  for (const auto& [key, value] : values) {
    // A key given twice keeps its last value, in its first place.
    Stmt i(m_db, m_statements.get(),
           "INSERT INTO setting(section, key, ordinal, value) VALUES(?1, ?2, ?3, ?4) "
           "ON CONFLICT DO UPDATE SET value = excluded.value");
    // The ordinal advances for a repeated key too. For a, b, a, c the third only updates a, and c
    // is stored with 3: a gap, but the order is right.
    if (!i.Bind(1, section).Bind(2, key).Bind(3, ordinal++).Bind(4, value).Run()) return false;
  }
  return tx.Commit();
}

// Returns the record for exactly this version, whether installed or not. missingDependencies is
// set when a rel 0 reference names a version that is not installed; another installed version of
// the same asset does not satisfy it.
std::optional<AssetRow> KadDatabase::FindAsset(const KUID& kuid) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return std::nullopt;
  // The dependency test rides along, so one statement answers the record.
  const std::string sql = std::string("SELECT ") + kAssetColumns +
                          ", EXISTS(SELECT 1 FROM asset_ref r WHERE r.user = ?1 AND r.content = ?2 AND r.version = ?3 "
                          "AND r.rel = 0 AND NOT EXISTS(SELECT 1 FROM asset d WHERE d.user = r.ref_user AND "
                          "d.content = r.ref_content AND d.version = r.ref_version AND d.installed = 1)) "
                          "FROM asset WHERE user = ?1 AND content = ?2 AND version = ?3";
  // The text is put together on each call but comes out the same, so the cache still finds its one
  // statement.
  Stmt s(m_db, m_statements.get(), sql.c_str());
  s.BindKUID(1, kuid);
  if (!s.Step()) return std::nullopt;
  AssetRow row = RowFrom(s);
  row.missingDependencies = s.Int(kAssetColumnCount) != 0;
  return row;
}

// Considers installed versions only, and gives no value when there are none. The result is put
// together from the arguments and the version read.
std::optional<KUID> KadDatabase::NewestInstalled(int32_t user, int32_t content) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return std::nullopt;
  Stmt s(m_db, m_statements.get(),
         "SELECT version FROM asset WHERE user = ?1 AND content = ?2 AND installed = 1 ORDER BY version DESC LIMIT 1");
  s.Bind(1, static_cast<int64_t>(user)).Bind(2, static_cast<int64_t>(content));
  if (!s.Step()) return std::nullopt;
  return KUID(user, content, static_cast<int32_t>(s.Int(0)));
}

// Lists the references of one kind in the order they were given to WriteRows, which the ordinal
// keeps.
std::vector<AssetRef> KadDatabase::References(const KUID& kuid, int rel) {
  std::vector<AssetRef> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  Stmt s(m_db, m_statements.get(),
         "SELECT ref_user, ref_content, ref_version FROM asset_ref WHERE user = ?1 AND content = ?2 AND version = ?3 "
         "AND rel = ?4 ORDER BY ordinal");
  s.BindKUID(1, kuid).Bind(4, static_cast<int64_t>(rel));
  while (s.Step())
    out.push_back({rel, KUID(static_cast<int32_t>(s.Int(0)), static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2)))});
  return out;
}

// Copies the whole table into memory while holding the lock; VisitAssets hands out one row at a
// time instead.
std::vector<AssetRow> KadDatabase::AllAssets() {
  std::vector<AssetRow> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  const std::string sql = std::string("SELECT ") + kAssetColumns + " FROM asset ORDER BY user, content, version";
  Stmt s(m_db, m_statements.get(), sql.c_str());
  while (s.Step()) out.push_back(RowFrom(s));
  return out;
}

// Several records can share a folder, so a list is returned. Rows not installed are included,
// unlike in InstalledInFolder.
std::vector<AssetRow> KadDatabase::AssetsInFolder(const std::string& folder) {
  std::vector<AssetRow> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  const std::string sql = std::string("SELECT ") + kAssetColumns + " FROM asset WHERE folder = ?1 ORDER BY user, content, version";
  Stmt s(m_db, m_statements.get(), sql.c_str());
  s.Bind(1, folder);
  while (s.Step()) out.push_back(RowFrom(s));
  return out;
}

// Calls visit for each row matching the query's condition, one at a time. The lock is held
// throughout, so visit must not call the database again or it would block on its own lock. False
// means that the scan failed, possibly after some rows were already visited.
bool KadDatabase::VisitAssets(const AssetQuery& query,
                              const std::function<void(const AssetRow&, const RowFacts&)>& visit) {
  // What is not asked for is a constant, so the statement does no work for it.
  const auto fact = [](bool wanted, const char* sql) { return std::string(", ") + (wanted ? sql : "0"); };
  std::string sql = std::string("SELECT a.") + kAssetColumns;
  // Gives each column the alias a, which the subqueries need to name the outer row: "a.user,
  // content" becomes "a.user, a.content". The search resumes 4 characters on, past the ", a." just
  // written, or it would find the same comma forever. It has to run before the subqueries are
  // added, as their commas must stay as they are.
  for (size_t at = sql.find(", "); at != std::string::npos; at = sql.find(", ", at + 4)) sql.replace(at, 2, ", a.");
  sql += fact(query.newest,
              "(SELECT MAX(n.version) FROM asset n WHERE n.user = a.user AND n.content = a.content AND n.installed = 1)");
  sql += fact(query.obsoleted,
              "EXISTS(SELECT 1 FROM asset_ref r JOIN asset o ON o.user = r.user AND o.content = r.content AND "
              "o.version = r.version WHERE r.ref_user = a.user AND r.ref_content = a.content AND r.ref_version = "
              "a.version AND r.rel = 1 AND o.installed = 1)");
  sql += fact(query.missingDependencies,
              "EXISTS(SELECT 1 FROM asset_ref r WHERE r.user = a.user AND r.content = a.content AND r.version = "
              "a.version AND r.rel = 0 AND NOT EXISTS(SELECT 1 FROM asset d WHERE d.user = r.ref_user AND d.content = "
              "r.ref_content AND d.version = r.ref_version AND d.installed = 1))");
  sql += fact(query.faultyDependencies,
              "EXISTS(SELECT 1 FROM asset_ref r WHERE r.user = a.user AND r.content = a.content AND r.version = "
              "a.version AND r.rel = 0 AND EXISTS(SELECT 1 FROM asset d WHERE d.user = r.ref_user AND d.content = "
              "r.ref_content AND d.version = r.ref_version AND d.installed = 1 AND d.faulty <> 0))");
  // The condition is the caller's SQL, written for the alias a. Its values come separately in
  // query.texts and are bound from parameter 1 upwards, so the placeholders must follow that
  // order.
  sql += " FROM asset a WHERE " + query.where;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(), sql, Stmt::Once{});
  if (!s.Ok()) return false;
  for (size_t i = 0; i < query.texts.size(); ++i) s.Bind(static_cast<int>(i + 1), query.texts[i]);
  // One object serves the whole scan and is filled again for each row, so visit must copy what it
  // wants to keep.
  RowFacts facts;
  while (s.Step()) {
    AssetRow row = RowFrom(s);
    // NULL means that no version is installed and becomes -1, as 0 is a real version. If the fact
    // was not asked for, the column is the constant 0, so the number means something only when
    // query.newest is set.
    facts.newestInstalled = sqlite3_column_type(s.Raw(), kAssetColumnCount) == SQLITE_NULL
                                ? -1
                                : static_cast<int>(s.Int(kAssetColumnCount));
    facts.obsoleted = s.Int(kAssetColumnCount + 1) != 0;
    row.missingDependencies = s.Int(kAssetColumnCount + 2) != 0;
    facts.faultyDependencies = s.Int(kAssetColumnCount + 3) != 0;
    visit(row, facts);
  }
  // False when an error ended the scan early, so the caller does not take part of the rows for all
  // of them.
  return s.Done();
}

std::vector<std::string> KadDatabase::InstalledLocations() {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  // One step of the index for each location, however many rows it holds.
  for (;;) {
    // Asks for the first location after the last one found. Two locations take three queries, the
    // last finding nothing, and the index on installed and location answers each without reading
    // the rows between.
    Stmt s(m_db, m_statements.get(),
           "SELECT location FROM asset WHERE installed = 1 AND location > ?1 ORDER BY location LIMIT 1");
    s.Bind(1, out.empty() ? std::string() : out.back());
    if (!s.Step()) break;
    out.push_back(s.Text(0));
  }
  return out;
}

// Hands out folders in sorted order without copying them. The view is valid only during the call
// to visit, and as the lock is held, visit must not call the database.
void KadDatabase::VisitInstalledFolders(const std::string& location, const std::function<void(std::string_view)>& visit) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return;
  Stmt s(m_db, m_statements.get(), "SELECT folder FROM asset WHERE installed = 1 AND location = ?1 ORDER BY folder");
  s.Bind(1, location);
  while (s.Step()) visit(s.View(0));
}

// An empty list can mean that nothing is installed there, but also that the database is closed or
// the read failed.
std::vector<KUID> KadDatabase::InstalledInFolder(const std::string& location, const std::string& folder) {
  std::vector<KUID> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  Stmt s(m_db, m_statements.get(),
         "SELECT user, content, version FROM asset WHERE installed = 1 AND location = ?1 AND folder = ?2");
  s.Bind(1, location).Bind(2, folder);
  while (s.Step())
    out.push_back(KUID(static_cast<int32_t>(s.Int(0)), static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2))));
  return out;
}

std::vector<std::string> KadDatabase::OpenEditFolders() {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  // The condition is written as in the partial index asset_editing, which lets SQLite answer from
  // that index alone instead of scanning the assets.
  Stmt s(m_db, m_statements.get(), "SELECT folder FROM asset WHERE open_for_edit <> 0");
  while (s.Step()) out.push_back(s.Text(0));
  return out;
}

// Returns the state stored by the last run if that run ended cleanly. If run 7 began and recorded
// its close, closed_run and daemon_run are both 7; had it been killed, closed_run would still be
// lower. It must be asked before BeginRun, which raises daemon_run to 8.
std::optional<std::string> KadDatabase::CleanClose() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return std::nullopt;
  const std::string closed = MetaValue("closed_run", "");
  if (closed.empty() || closed != MetaValue("daemon_run", "0")) return std::nullopt;
  return MetaValue("closed_state", "");
}

// Stores the state and the run's number together, so CleanClose cannot pair a state with the wrong
// run. A later BeginRun makes the record stale by itself. Run 0 is refused, since BeginRun returns
// it when it could not count the run.
bool KadDatabase::RecordCleanClose(int64_t run, const std::string& what) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db || run <= 0) return false;
  Transaction tx(m_db);
  if (!tx.Begun()) return false;
  Stmt state(m_db, m_statements.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES('closed_state', ?1)");
  if (!state.Bind(1, what).Run()) return false;
  Stmt s(m_db, m_statements.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES('closed_run', ?1)");
  return s.Bind(1, std::to_string(run)).Run() && tx.Commit();
}

// The total since this object was made, over all connections it opened. A statement is counted
// when its Stmt goes out of scope.
uint64_t KadDatabase::RowsRead() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_statements->rowsRead;
}

namespace {

// Records folder moves in the caller's transaction, so they exist exactly when the row changes
// they belong to do. The seq numbers rise as the rows are inserted, and PendingMoves returns them
// in that order.
bool PlanMoves(sqlite3* db, StatementCache* cache, const std::vector<FolderMove>& moves) {
  for (const FolderMove& move : moves) {
    Stmt i(db, cache, "INSERT INTO pending_move(src, dst) VALUES(?1, ?2)");
    if (!i.Bind(1, move.src).Bind(2, move.dst).Run()) return false;
  }
  return true;
}

}  // namespace

// Removes one version's record and plans the moves that go with it. The asset_ref rows follow
// through the foreign key's cascade. Deleting a record that does not exist succeeds too, and its
// moves are still planned.
bool KadDatabase::DeleteAsset(const KUID& kuid, const std::vector<FolderMove>& moves) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Transaction tx(m_db);
  if (!tx.Begun()) return false;
  Stmt d(m_db, m_statements.get(), "DELETE FROM asset WHERE user = ?1 AND content = ?2 AND version = ?3");
  Stmt c(m_db, m_statements.get(), "DELETE FROM asset_category WHERE user = ?1 AND content = ?2 AND version = ?3");
  if (!d.BindKUID(1, kuid).Run() || !c.BindKUID(1, kuid).Run() || !PlanMoves(m_db, m_statements.get(), moves))
    return false;
  return tx.Commit();
}

bool KadDatabase::PutAsset(const AssetRow& r, const std::vector<AssetRef>& refs, const std::vector<FolderMove>& moves) {
  return PutAssets({{r, refs}}, moves);
}

// Writes each record in place of any with the same KUID, with its categories and references. The
// caller holds m_lock and a transaction, which undoes the earlier records when a later one fails.
// The asset row comes first because the other tables refer to it.
bool KadDatabase::WriteRows(const std::vector<AssetWrite>& assets) {
  const std::string sql = std::string("INSERT OR REPLACE INTO asset(") + kAssetColumns + kAssetValues;
  for (const AssetWrite& a : assets) {
    Stmt s(m_db, m_statements.get(), sql.c_str());
    BindRow(s, a.row);
    if (!s.Run() || !WriteCategoryCodes(a.row)) return false;
    Stmt d(m_db, m_statements.get(), "DELETE FROM asset_ref WHERE user = ?1 AND content = ?2 AND version = ?3");
    if (!d.BindKUID(1, a.row.kuid).Run()) return false;
    // Counted across the kinds of reference, so the key stays unique even when an asset names the
    // same one twice.
    int64_t ordinal = 0;
    for (const AssetRef& ref : a.refs) {
      Stmt i(m_db, m_statements.get(), "INSERT INTO asset_ref VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
      if (!i.BindKUID(1, a.row.kuid).Bind(4, static_cast<int64_t>(ref.rel)).Bind(5, ordinal++).BindKUID(6, ref.ref).Run())
        return false;
    }
  }
  return true;
}

// The records and their folder moves are committed together, so a kill leaves either none of it or
// rows with the moves still to be carried out on record.
bool KadDatabase::PutAssets(const std::vector<AssetWrite>& assets, const std::vector<FolderMove>& moves) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Transaction tx(m_db);
  if (!tx.Begun()) return false;
  if (!WriteRows(assets)) return false;
  if (!PlanMoves(m_db, m_statements.get(), moves)) return false;
  return tx.Commit();
}

// Undoes an earlier change in one transaction: held records are written back, those in absent are
// deleted, planned moves in dropped are forgotten and the moves that restore the folders are
// planned.
bool KadDatabase::PutBack(const std::vector<AssetWrite>& held, const std::vector<KUID>& absent,
                          const std::vector<FolderMove>& dropped, const std::vector<FolderMove>& moves) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Transaction tx(m_db);
  if (!tx.Begun() || !WriteRows(held)) return false;
  for (const KUID& kuid : absent) {
    Stmt d(m_db, m_statements.get(), "DELETE FROM asset WHERE user = ?1 AND content = ?2 AND version = ?3");
    Stmt c(m_db, m_statements.get(), "DELETE FROM asset_category WHERE user = ?1 AND content = ?2 AND version = ?3");
    if (!d.BindKUID(1, kuid).Run() || !c.BindKUID(1, kuid).Run()) return false;
  }
  // Dropping comes before planning. The other way round, a move present in both lists would be
  // deleted right after it was recorded.
  for (const FolderMove& move : dropped) {
    Stmt d(m_db, m_statements.get(), "DELETE FROM pending_move WHERE src = ?1 AND dst = ?2");
    if (!d.Bind(1, move.src).Bind(2, move.dst).Run()) return false;
  }
  if (!PlanMoves(m_db, m_statements.get(), moves)) return false;
  return tx.Commit();
}

// True means that the statement ran, not that a record was found.
bool KadDatabase::SetInstalled(const KUID& kuid, bool installed) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(), "UPDATE asset SET installed = ?4 WHERE user = ?1 AND content = ?2 AND version = ?3");
  return s.BindKUID(1, kuid).Bind(4, static_cast<int64_t>(installed)).Run();
}

bool KadDatabase::SetOpenForEdit(const KUID& kuid, bool open, const std::vector<FolderMove>& moves) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Transaction tx(m_db);
  if (!tx.Begun()) return false;
  Stmt s(m_db, m_statements.get(),
         "UPDATE asset SET open_for_edit = ?4 WHERE user = ?1 AND content = ?2 AND version = ?3");
  // Exactly one row must have changed. For an unknown KUID the transaction is rolled back, so no
  // folder is moved for an asset without a record.
  if (!s.BindKUID(1, kuid).Bind(4, static_cast<int64_t>(open)).Run() || sqlite3_changes(m_db) != 1) return false;
  if (!PlanMoves(m_db, m_statements.get(), moves)) return false;
  return tx.Commit();
}

KUID KadDatabase::CreateAsset(const AssetRow& r, const std::vector<FolderMove>& moves) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return kNullKUID;
  Transaction tx(m_db);
  if (!tx.Begun()) return kNullKUID;
  // A plain INSERT, unlike WriteRows: a KUID already in the table makes it fail, so a new asset
  // cannot overwrite one that exists. The caller then gets kNullKUID.
  const std::string sql = std::string("INSERT INTO asset(") + kAssetColumns + kAssetValues;
  Stmt s(m_db, m_statements.get(), sql.c_str());
  BindRow(s, r);
  if (!s.Run() || !WriteCategoryCodes(r) || !PlanMoves(m_db, m_statements.get(), moves) || !tx.Commit())
    return kNullKUID;
  return r.kuid;
}

// Tells a missing record, kNoRow, from a failed statement, kFailed; only the latter leaves a
// reason for LastFailure. A record already holding this flag counts as changed.
RowChange KadDatabase::SetUserFlag(const KUID& kuid, uint32_t flag) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return RowChange::kFailed;
  Stmt s(m_db, m_statements.get(), "UPDATE asset SET user_flag = ?4 WHERE user = ?1 AND content = ?2 AND version = ?3");
  if (!s.BindKUID(1, kuid).Bind(4, static_cast<int64_t>(flag)).Run()) return RowChange::kFailed;
  return sqlite3_changes(m_db) == 1 ? RowChange::kChanged : RowChange::kNoRow;
}

// Counts this start of the daemon and returns its number, 1 for a new database, or 0 on failure.
// The number is stored before it is used, so owners recorded by an earlier run can be told apart
// by their lower number.
int64_t KadDatabase::BeginRun() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return 0;
  Transaction tx(m_db);
  if (!tx.Begun()) return 0;
  const int64_t run = std::strtoll(MetaValue("daemon_run", "0").c_str(), nullptr, 10) + 1;
  Stmt s(m_db, m_statements.get(), "INSERT OR REPLACE INTO meta(key, value) VALUES('daemon_run', ?1)");
  return s.Bind(1, std::to_string(run)).Run() && tx.Commit() ? run : 0;
}

// An asset has at most one owner: a second call replaces the first, as the KUID is the table's
// key.
bool KadDatabase::SetEditOwner(const EditOwner& owner) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(),
         "INSERT OR REPLACE INTO edit_owner(user, content, version, run, session) VALUES(?1, ?2, ?3, ?4, ?5)");
  // SQLite integers are signed, so the session is stored by its 64-bit pattern; EditOwners casts
  // it back to the same unsigned value.
  return s.BindKUID(1, owner.kuid).Bind(4, owner.run).Bind(5, static_cast<int64_t>(owner.session)).Run();
}

bool KadDatabase::ClearEditOwner(const KUID& kuid) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(), "DELETE FROM edit_owner WHERE user = ?1 AND content = ?2 AND version = ?3");
  return s.BindKUID(1, kuid).Run();
}

// Forgets what one session of one run owned. Both numbers are needed, as a session number alone
// does not say which run it belonged to.
bool KadDatabase::ClearEditOwners(int64_t run, uint64_t session) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(), "DELETE FROM edit_owner WHERE run = ?1 AND session = ?2");
  return s.Bind(1, run).Bind(2, static_cast<int64_t>(session)).Run();
}

std::vector<EditOwner> KadDatabase::EditOwners() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<EditOwner> owners;
  if (!m_db) return owners;
  Stmt s(m_db, m_statements.get(), "SELECT user, content, version, run, session FROM edit_owner ORDER BY user, content, version");
  while (s.Step())
    owners.push_back({KUID(static_cast<int32_t>(s.Int(0)), static_cast<int32_t>(s.Int(1)), static_cast<int32_t>(s.Int(2))),
                      s.Int(3), static_cast<uint64_t>(s.Int(4))});
  return owners;
}

// Changes the keywords alone, leaving the other fields and the references untouched. The result is
// told as in SetUserFlag.
RowChange KadDatabase::SetKeywords(const KUID& kuid, const std::string& keywords) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return RowChange::kFailed;
  Stmt s(m_db, m_statements.get(), "UPDATE asset SET keywords = ?4 WHERE user = ?1 AND content = ?2 AND version = ?3");
  if (!s.BindKUID(1, kuid).Bind(4, keywords).Run()) return RowChange::kFailed;
  return sqlite3_changes(m_db) == 1 ? RowChange::kChanged : RowChange::kNoRow;
}

std::vector<std::pair<KUID, AssetRef>> KadDatabase::AllReferences() {
  std::vector<std::pair<KUID, AssetRef>> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  Stmt s(m_db, m_statements.get(),
         "SELECT user, content, version, rel, ref_user, ref_content, ref_version FROM asset_ref "
         "ORDER BY user, content, version, rel, ordinal");
  // Reads a KUID from three columns starting at i: the asset's from 0 to 2, the referenced one's
  // from 4 to 6, with rel between them at 3.
  const auto k = [&s](int i) {
    return KUID(static_cast<int32_t>(s.Int(i)), static_cast<int32_t>(s.Int(i + 1)), static_cast<int32_t>(s.Int(i + 2)));
  };
  while (s.Step()) out.push_back({k(0), {static_cast<int>(s.Int(3)), k(4)}});
  return out;
}

// No value when there is no entry of that name. The bytes are copied by length, so zero bytes
// among them are kept.
std::optional<std::vector<uint8_t>> KadDatabase::ReadLocalData(const KUID& kuid, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return std::nullopt;
  Stmt s(m_db, m_statements.get(),
         "SELECT soup FROM local_data WHERE user = ?1 AND content = ?2 AND version = ?3 AND name = ?4");
  s.BindKUID(1, kuid).Bind(4, name);
  if (!s.Step()) return std::nullopt;
  const std::string bytes = s.Text(0);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool KadDatabase::WriteLocalData(const KUID& kuid, const std::string& name, const std::vector<uint8_t>& soup) {
  ForgetFailure();
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(), "INSERT OR REPLACE INTO local_data VALUES(?1, ?2, ?3, ?4, ?5)");
  s.BindKUID(1, kuid).Bind(4, name).BindBlob(5, soup);
  return s.Run();
}

std::vector<double> KadDatabase::DistinctBuilds() {
  std::vector<double> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  Stmt s(m_db, m_statements.get(), "SELECT DISTINCT build FROM asset WHERE installed = 1 ORDER BY build");
  while (s.Step()) out.push_back(s.Real(0));
  return out;
}

// Looks for a stored creator row first, then falls back to the author of the user's most recently
// modified installed asset.
std::optional<std::pair<uint32_t, std::string>> KadDatabase::FindCreator(uint32_t userId) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return std::nullopt;
  Stmt s(m_db, m_statements.get(), "SELECT number, name FROM creator WHERE user_id = ?1");
  s.Bind(1, static_cast<int64_t>(userId));
  if (s.Step()) return std::make_pair(static_cast<uint32_t>(s.Int(0)), s.Text(1));
  // Else read from the assets every time, never cached (the user's rows are
  // a prefix of the key), so installs, commits and deletes show at once; the
  // name given last wins. KUID users are signed; the request carries the
  // 32-bit pattern.
  Stmt a(m_db, m_statements.get(),
         "SELECT author FROM asset WHERE user = ?1 AND installed = 1 AND author <> '' "
         "ORDER BY modified_at DESC, content, version LIMIT 1");
  // The request's unsigned number is turned back into the signed one that assets carry: 4294967295
  // finds the assets of user -1.
  a.Bind(1, static_cast<int64_t>(static_cast<int32_t>(userId)));
  if (!a.Step()) return std::nullopt;
  return std::make_pair(userId, a.Text(0));
}

// Gives the moves in the order they were planned. A later one may depend on an earlier one's
// result, so they should be carried out in that order.
std::vector<std::pair<int64_t, std::pair<std::string, std::string>>> KadDatabase::PendingMoves() {
  std::vector<std::pair<int64_t, std::pair<std::string, std::string>>> out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return out;
  Stmt s(m_db, m_statements.get(), "SELECT seq, src, dst FROM pending_move ORDER BY seq");
  while (s.Step()) out.push_back({s.Int(0), {s.Text(1), s.Text(2)}});
  return out;
}

// To be called once the move has been made on the disk; removing the record earlier would lose the
// move if the daemon were killed in between.
bool KadDatabase::DeletePendingMove(int64_t seq) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  Stmt s(m_db, m_statements.get(), "DELETE FROM pending_move WHERE seq = ?1");
  return s.Bind(1, seq).Run();
}

// Removes several records in one transaction, all or none. An empty list returns at once, without
// taking the lock.
bool KadDatabase::DeletePendingMoves(const std::vector<int64_t>& seqs) {
  if (seqs.empty()) return true;
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_db) return false;
  // The records of moves already made and on the disk: one lost to a power
  // cut is a move the next start finds done, so this commit need not wait
  // for the disk (the next one that does takes it along).
  Exec(m_db, "PRAGMA synchronous=NORMAL");
  bool done = false;
  {
    // The inner block makes the Transaction end, by commit or rollback, before the setting is
    // restored: SQLite refuses to change synchronous inside a transaction.
    Transaction tx(m_db);
    done = tx.Begun();
    for (size_t i = 0; done && i < seqs.size(); ++i) {
      Stmt s(m_db, m_statements.get(), "DELETE FROM pending_move WHERE seq = ?1");
      done = s.Bind(1, seqs[i]).Run();
    }
    done = done && tx.Commit();
  }
  // Restored on failure too, as later changes on this connection rely on being on the disk when
  // COMMIT returns.
  Exec(m_db, "PRAGMA synchronous=FULL");
  return done;
}

// Runs the given SQL as it is, without a transaction of its own: if the text holds several
// statements and one fails, those before it stay done.
bool KadDatabase::Execute(const std::string& sql) {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_db && Exec(m_db, sql.c_str());
}

}  // namespace Kad
