/*
 * Implements the connection wrapper. Database owns the sqlite3 handle, a recursive mutex and a
 * cache of idle prepared statements. Prepare and Begin lock the mutex and move the lock into the
 * Statement or Transaction they return, so the connection stays locked until that object is
 * destroyed; Exec and Changes hold the lock only during the call. A statement prepared while the
 * cache had room goes back to it on destruction, reset and unbound, and is reused by exact SQL
 * text. Bind errors are stored and surface at the first Step. A transaction rolls back in its
 * destructor unless committed, and becomes a savepoint when one is already open.
 */
#include "storage/database.hpp"

namespace norvale {

// A null handle means SQLite could not allocate the connection, which it reports only as out of
// memory.
Error SqliteError(sqlite3* db) {
  return Error{db != nullptr ? sqlite3_errmsg(db) : "out of memory"};
}

Statement::Statement(DbLock lock, sqlite3* db, sqlite3_stmt* stmt, Database* cache_owner)
    : lock_(std::move(lock)), cache_owner_(cache_owner), db_(db), stmt_(stmt) {}

// A moved-from statement holds no handle and returns nothing. A statement prepared while the cache
// was full has no cache owner and is finalized by its handle.
Statement::~Statement() {
  // Still under the connection's lock: lock_ is released after this body.
  if (cache_owner_ != nullptr && stmt_) cache_owner_->ReturnToCache(stmt_.release());
}

namespace {
// Keeps the first bind failure; Step reports it.
void Check(Status& status, sqlite3* db, int rc) {
  // Later binds still run, but Step refuses to execute once any one has failed.
  if (rc != SQLITE_OK && status) status = std::unexpected(SqliteError(db));
}
}  // namespace

Statement& Statement::BindOne(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end after this call. By SQLite's
  // rules, a view whose data pointer is null binds SQL NULL.
  Check(bind_status_, db_,
        sqlite3_bind_text64(stmt_.get(), index, value.data(), value.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
  return *this;
}
Statement& Statement::BindOne(int index, int64_t value) {
  Check(bind_status_, db_, sqlite3_bind_int64(stmt_.get(), index, value));
  return *this;
}
Statement& Statement::BindOne(int index, double value) {
  Check(bind_status_, db_, sqlite3_bind_double(stmt_.get(), index, value));
  return *this;
}
Statement& Statement::BindOne(int index, std::nullopt_t) {
  Check(bind_status_, db_, sqlite3_bind_null(stmt_.get(), index));
  return *this;
}
Statement& Statement::BindOne(int index, const std::optional<std::string>& value) {
  return value ? BindOne(index, std::string_view(*value)) : BindOne(index, std::nullopt);
}

Result<bool> Statement::Step() {
  if (!bind_status_) return std::unexpected(bind_status_.error());
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other code, such as busy after the timeout or a constraint failure, becomes the
  // connection's error message.
  return std::unexpected(SqliteError(db_));
}

Status Statement::Run() {
  while (true) {
    auto row = Step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

int64_t Statement::Int(int column) const { return sqlite3_column_int64(stmt_.get(), column); }
double Statement::Real(int column) const { return sqlite3_column_double(stmt_.get(), column); }
bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_.get(), column) == SQLITE_NULL;
}
std::string Statement::Text(int column) const {
  // The text is fetched before its byte count, the order SQLite needs for the count to match. A
  // NULL column gives the empty string; OptionalText tells the two apart.
  const auto* text = sqlite3_column_text(stmt_.get(), column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column)));
}
std::string_view Statement::TextView(int column) const {
  const auto* text = sqlite3_column_text(stmt_.get(), column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}
int Statement::ColumnCount() const { return sqlite3_column_count(stmt_.get()); }
std::string Statement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(stmt_.get(), column);
  return name != nullptr ? name : "";
}
int Statement::ColumnType(int column) const { return sqlite3_column_type(stmt_.get(), column); }
std::optional<std::string> Statement::OptionalText(int column) const {
  if (IsNull(column)) return std::nullopt;
  return Text(column);
}

Transaction::~Transaction() {
  // Only the object that still holds db_ rolls back. Every savepoint is named nested, and SQLite
  // picks the innermost one with that name, so each depth undoes only its own work.
  if (done_ || db_ == nullptr) return;
  sqlite3_exec(db_, nested_ ? "ROLLBACK TO nested; RELEASE nested" : "ROLLBACK", nullptr, nullptr,
               nullptr);
}

Status Transaction::Commit() {
  if (sqlite3_exec(db_, nested_ ? "RELEASE nested" : "COMMIT", nullptr, nullptr, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(SqliteError(db_));
  }
  // done_ is set only on success, so a failed commit is rolled back by the destructor.
  done_ = true;
  return {};
}

Result<std::unique_ptr<Database>> Database::Open(const std::string& path, OpenMode mode,
                                                 int busy_timeout_ms) {
  int flags = SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_URI;
  flags |= mode == OpenMode::kReadOnly ? SQLITE_OPEN_READONLY
                                       : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // The handle is owned even on failure, since SQLite may return one then. The error text is read
  // before the owner closes the handle on return.
  Handle<sqlite3, sqlite3_close_v2> owner(raw);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError(raw));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, busy_timeout_ms);
  return std::unique_ptr<Database>(new Database(owner.release()));
}

Status Database::Exec(std::string_view sql) {
  auto lock = Lock();
  // Copied because sqlite3_exec needs a null-terminated string. Exec bypasses the statement cache.
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    Error error{message != nullptr ? message : sqlite3_errmsg(db_.get())};
    sqlite3_free(message);
    return std::unexpected(std::move(error));
  }
  return {};
}

namespace {
// Enough for every fixed query of the program; statements built for a
// number of rows (multi-row inserts) beyond it are simply not kept.
constexpr size_t kStatementCacheSize = 128;
}  // namespace

Result<Statement> Database::Prepare(std::string_view sql) {
  auto lock = Lock();
  // A cached statement leaves the map while it is in use, so two live statements never share one
  // handle. A second Prepare of the same text meanwhile compiles a new statement.
  if (auto it = statement_cache_.find(sql); it != statement_cache_.end()) {
    sqlite3_stmt* cached = it->second.release();
    statement_cache_.erase(it);
    return Statement(std::move(lock), db_.get(), cached, this);
  }
  sqlite3_stmt* stmt = nullptr;
  // Only the first statement in sql is compiled; any text after it is ignored.
  if (sqlite3_prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return std::unexpected(SqliteError(db_.get()));
  }
  Database* cache = statement_cache_.size() < kStatementCacheSize ? this : nullptr;
  return Statement(std::move(lock), db_.get(), stmt, cache);
}

void Database::ReturnToCache(sqlite3_stmt* stmt) {
  Handle<sqlite3_stmt, sqlite3_finalize> owned(stmt);
  // A reset statement holds no read transaction and keeps no old values.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  const char* sql = sqlite3_sql(stmt);
  if (sql == nullptr || statement_cache_.size() >= kStatementCacheSize) return;
  // When the same query is already idle in the cache, this copy goes.
  statement_cache_.try_emplace(sql, std::move(owned));
}

Result<Transaction> Database::Begin(TransactionKind kind) {
  auto lock = Lock();
  // A transaction holds the (recursive) lock for its whole life, so an open
  // transaction seen here is this thread's own: nest inside it, so that a
  // caller can make several all-or-nothing repository writes one unit.
  const bool nested = sqlite3_get_autocommit(db_.get()) == 0;
  // kind has no effect on a nested transaction.
  const char* sql = nested                                ? "SAVEPOINT nested"
                    : kind == TransactionKind::kImmediate ? "BEGIN IMMEDIATE"
                                                          : "BEGIN DEFERRED";
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return std::unexpected(SqliteError(db_.get()));
  }
  return Transaction(std::move(lock), db_.get(), nested);
}

int64_t Database::Changes() {
  // The lock is recursive, so a caller still holding a Statement or Transaction can call this.
  auto lock = Lock();
  return sqlite3_changes64(db_.get());
}

}  // namespace norvale
