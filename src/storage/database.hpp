// A small RAII layer over one SQLite connection.
//
// The application keeps exactly one connection for the life of the process
// and every repository shares it. `Database` serialises all work on it with
// one recursive mutex: a `Statement` or a `Transaction` holds the lock for as
// long as it lives, so a transaction keeps other threads out until it ends,
// and a thread may nest statements inside its own transaction.
//
// Thread-safety: every method may be called from any thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/handle.hpp"
#include "util/result.hpp"

namespace norvale {

using DbLock = std::unique_lock<std::recursive_mutex>;

class Database;

class Statement {
 public:
  Statement(Statement&&) noexcept = default;
  Statement& operator=(Statement&&) noexcept = default;
  // A statement from the connection's cache goes back to it, reset.
  ~Statement();

  // Binds parameters 1..N in order. Text binds copy the bytes.
  template <class... Args>
  Statement& BindAll(const Args&... args) {
    int index = 1;
    (BindOne(index++, args), ...);
    return *this;
  }
  Statement& BindOne(int index, std::string_view value);
  Statement& BindOne(int index, const std::string& value) {
    return BindOne(index, std::string_view(value));
  }
  Statement& BindOne(int index, const char* value) {
    return BindOne(index, std::string_view(value));
  }
  Statement& BindOne(int index, int64_t value);
  Statement& BindOne(int index, int value) { return BindOne(index, static_cast<int64_t>(value)); }
  Statement& BindOne(int index, bool value) {
    return BindOne(index, static_cast<int64_t>(value ? 1 : 0));
  }
  Statement& BindOne(int index, double value);
  Statement& BindOne(int index, std::nullopt_t);
  Statement& BindOne(int index, const std::optional<std::string>& value);

  // Advances to the next row: true when a row is ready, false when done.
  Result<bool> Step();
  // Steps until done; for statements that return no rows.
  Status Run();

  int64_t Int(int column) const;
  double Real(int column) const;
  std::string Text(int column) const;
  // The column's text without a copy: valid until the next Step or Reset.
  std::string_view TextView(int column) const;
  std::optional<std::string> OptionalText(int column) const;
  bool IsNull(int column) const;
  // For code that reads rows of any shape (dumps): the column count, name
  // and SQLite storage class (SQLITE_INTEGER, SQLITE_TEXT, ...).
  int ColumnCount() const;
  std::string ColumnName(int column) const;
  int ColumnType(int column) const;

 private:
  friend class Database;
  Statement(DbLock lock, sqlite3* db, sqlite3_stmt* stmt, Database* cache_owner = nullptr);

  DbLock lock_;
  Database* cache_owner_ = nullptr;  // set when the statement came from the cache
  sqlite3* db_ = nullptr;
  Handle<sqlite3_stmt, sqlite3_finalize> stmt_;
  Status bind_status_;
};

// Rolls back unless Commit() succeeded. Holds the connection meanwhile.
// Begun inside another transaction of the same thread it is a savepoint:
// its rollback undoes only its own work, its commit hands that work to the
// outer transaction, which still decides whether any of it is kept.
class Transaction {
 public:
  Transaction(Transaction&& other) noexcept
      : lock_(std::move(other.lock_)),
        db_(std::exchange(other.db_, nullptr)),
        nested_(other.nested_),
        done_(other.done_) {}
  Transaction& operator=(Transaction&&) noexcept = delete;
  ~Transaction();
  Status Commit();

 private:
  friend class Database;
  Transaction(DbLock lock, sqlite3* db, bool nested)
      : lock_(std::move(lock)), db_(db), nested_(nested) {}
  DbLock lock_;
  sqlite3* db_ = nullptr;
  bool nested_ = false;
  bool done_ = false;
};

enum class OpenMode { kReadWriteCreate, kReadOnly };

// kImmediate takes the write lock at once (of every attached database), so
// a writer never meets a busy upgrade halfway; kDeferred takes locks as the
// statements need them, for a transaction that reads an attached database
// another process may be writing.
enum class TransactionKind { kImmediate, kDeferred };

class Database {
 public:
  // Opens (and for kReadWriteCreate creates) the file. The caller applies
  // pragmas such as journal mode; `Open` only sets the busy timeout.
  static Result<std::unique_ptr<Database>> Open(const std::string& path, OpenMode mode,
                                                int busy_timeout_ms = 5000);

  // Runs one or more statements without parameters.
  Status Exec(std::string_view sql);
  Result<Statement> Prepare(std::string_view sql);
  Result<Transaction> Begin(TransactionKind kind = TransactionKind::kImmediate);

  // Prepare + bind + run to completion.
  template <class... Args>
  Status Execute(std::string_view sql, const Args&... args) {
    auto stmt = Prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->BindAll(args...);
    return stmt->Run();
  }

  // Number of rows changed by the last statement of this thread's lock.
  int64_t Changes();
  DbLock Lock() { return DbLock(mutex_); }
  // For code that must reach the C API directly (backup, tests).
  sqlite3* raw() { return db_.get(); }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  friend class Statement;
  // Takes back a finished statement; finalizes it when its slot is taken.
  void ReturnToCache(sqlite3_stmt* stmt);

  std::recursive_mutex mutex_;
  Handle<sqlite3, sqlite3_close_v2> db_;
  // Prepared statements by SQL text, idle ones only: the same query of the
  // next request skips SQLite's parser. Guarded by mutex_; finalized before
  // the connection closes (declared after it).
  std::map<std::string, Handle<sqlite3_stmt, sqlite3_finalize>, std::less<>> statement_cache_;
};

// The error text SQLite reports for the connection.
Error SqliteError(sqlite3* db);

}  // namespace norvale
