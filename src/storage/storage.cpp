#include "storage/storage.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace norvale {
namespace fs = std::filesystem;

Result<std::string> UserConfigDir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0')
    return Fail("neither $XDG_CONFIG_HOME nor $HOME is defined");
  return std::string(home) + "/.config";
}

Result<std::string> DefaultDatabasePath(std::string_view version) {
  std::string dir = TRY(UserConfigDir());
  std::string_view trimmed = TrimSpace(version);
  const char* folder = trimmed.empty() || trimmed == "dev" ? "Norvale-dev" : "Norvale";
  return dir + "/" + folder + "/norvale.db";
}

namespace {

Error Errno(std::string_view what) {
  return Error{std::string(what) + ": " + std::strerror(errno)};
}

// Creates the missing folders of `path`'s parent, each readable by its
// owner only: the database holds the user's projects, history and
// (encrypted) secrets.
Status MakeParentDir(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  if (parent.empty()) return {};
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path dir = parent; !dir.empty() && !fs::exists(dir, ec); dir = dir.parent_path()) {
    missing.push_back(dir);
    if (dir == dir.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(Errno("mkdir " + it->string()));
  }
  // Something else in the folder's place (a file) is no folder to use.
  if (!fs::is_directory(parent, ec)) {
    errno = ENOTDIR;
    return std::unexpected(Errno("mkdir " + parent.string()));
  }
  return {};
}

// Owner-only modes for the configuration folder and the database with its
// WAL and shared-memory files, also when an earlier version made them
// readable by everyone. SQLite gives the -wal and -shm files the mode of the
// database file, so the database is created 0600 before SQLite opens it.
Status TightenPermissions(const std::string& db_path, bool own_folder) {
  if (own_folder) {
    std::string folder = fs::path(db_path).parent_path().string();
    if (!folder.empty() && ::chmod(folder.c_str(), 0700) != 0)
      return std::unexpected(Errno("chmod " + folder));
  }
  int fd = ::open(db_path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(Errno("open " + db_path));
  int rc = ::fchmod(fd, 0600);
  ::close(fd);
  if (rc != 0) return std::unexpected(Errno("chmod " + db_path));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::string file = db_path + suffix;
    if (::chmod(file.c_str(), 0600) != 0 && errno != ENOENT)
      return std::unexpected(Errno("chmod " + file));
  }
  return {};
}

// Copies one file byte for byte and flushes it to stable storage.
Status CopyFile(const std::string& source, const std::string& destination) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(Errno("open " + source));
  // A copy of the database is as private as the database.
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) {
    Error error = Errno("open " + destination);
    ::close(in);
    return std::unexpected(error);
  }
  Status status;
  char buffer[1 << 16];
  while (status) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = std::unexpected(Errno("read " + source));
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        status = std::unexpected(Errno("write " + destination));
        break;
      }
      done += w;
    }
  }
  if (status && ::fsync(out) != 0) status = std::unexpected(Errno("sync " + destination));
  ::close(in);
  if (::close(out) != 0 && status) status = std::unexpected(Errno("close " + destination));
  return status;
}

void SyncDir(const std::string& path) {
  std::string parent = fs::path(path).parent_path().string();
  int dir = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

}  // namespace

Status CopyDatabaseTo(Database& source, const std::string& destination, CopyDurability durability) {
  TRY(MakeParentDir(destination));
  std::string temp = destination + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());  // 0600: a copy of every secret
  if (fd < 0) return std::unexpected(Errno("create " + temp));
  ::close(fd);
  Status status;
  {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    Handle<sqlite3, sqlite3_close_v2> target(raw);
    if (rc != SQLITE_OK) {
      status = std::unexpected(SqliteError(raw));
    } else if (rc = sqlite3_exec(raw, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
               rc != SQLITE_OK) {
      // The copy is synced once below, after the last page, when it must be.
      status = std::unexpected(SqliteError(raw));
    } else {
      // One step copies every page under one read transaction of the
      // source: a consistent snapshot even while another process writes.
      auto lock = source.Lock();
      sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source.raw(), "main");
      if (backup == nullptr) {
        status = std::unexpected(SqliteError(raw));
      } else {
        rc = sqlite3_backup_step(backup, -1);
        sqlite3_backup_finish(backup);
        if (rc != SQLITE_DONE)
          status = std::unexpected(Error{std::string("backup: ") + sqlite3_errstr(rc)});
      }
    }
  }
  if (status && durability == CopyDurability::kSynced) {
    int out = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    if (out < 0 || ::fsync(out) != 0) status = std::unexpected(Errno("sync " + temp));
    if (out >= 0) ::close(out);
  }
  if (status && std::rename(temp.c_str(), destination.c_str()) != 0) {
    status = std::unexpected(Errno("rename " + temp));
  }
  std::error_code ec;
  fs::remove(temp + "-journal", ec);
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  if (durability == CopyDurability::kSynced) SyncDir(destination);
  return {};
}

Result<std::string> Storage::ResolvedPath() const {
  if (!db_path_.empty()) return db_path_;
  return DefaultPath();
}

Status Storage::Open(const std::string& path) {
  std::string resolved = path;
  if (resolved.empty()) resolved = TRY(DefaultPath());
  if (auto made = MakeParentDir(resolved); !made) return Wrapped("create db dir", made.error());
  // Only the program's own folder is tightened; a database the caller put
  // elsewhere keeps the folder it is in as it is.
  auto default_path = DefaultPath();
  bool own_folder = default_path && *default_path == resolved;
  if (auto tightened = TightenPermissions(resolved, own_folder); !tightened) {
    return Wrapped("protect db files", tightened.error());
  }
  auto db = Database::Open(resolved, OpenMode::kReadWriteCreate, 5000);
  if (!db) return Wrapped("open sqlite", db.error());
  // Touching the schema creates the file and proves the connection works.
  // With WAL, synchronous=NORMAL keeps the file consistent after a crash and
  // spares every commit (one per sent request) a wait for the disk. A page
  // cache of up to 32 MB (SQLite's default is 2 MB) keeps the history's
  // indexes in memory between dashboard calls once history grows past a few
  // thousand rows; it is only filled as pages are read. Statement and
  // savepoint journals stay in memory (temp_store): on disk each write
  // inside a transaction would open a temporary file (several system calls
  // per request) holding copies of the database's pages.
  if (auto ping = (*db)->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                              "PRAGMA foreign_keys=ON; PRAGMA cache_size=-32768; "
                              "PRAGMA temp_store=MEMORY; "
                              "SELECT count(*) FROM sqlite_master;");
      !ping) {
    return Wrapped("ping sqlite", ping.error());
  }
  db_ = std::move(*db);
  db_path_ = resolved;
  return {};
}

Status Storage::Migrate() {
  if (!db_) return Fail("storage: db not open");
  return RunMigrations(*db_, EmbeddedMigrations());
}

Status Storage::BackupTo(const std::string& destination, CopyDurability durability) {
  if (!db_) return Fail("storage: db not open");
  auto lock = db_->Lock();
  if (auto checkpoint = db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)"); !checkpoint) {
    return Wrapped("checkpoint wal", checkpoint.error());
  }
  return CopyDatabaseTo(*db_, destination, durability);
}

Status ValidateDatabaseFile(const std::string& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    return Fail("file not found: stat " + path + ": no such file or directory");
  }
  auto db = Database::Open(path, OpenMode::kReadOnly);
  if (!db) return Wrapped("open candidate", db.error());
  auto check = (*db)->Prepare("PRAGMA integrity_check");
  if (!check) return Wrapped("integrity check", check.error());
  auto row = check->Step();
  if (!row) return Wrapped("integrity check", row.error());
  std::string verdict = *row ? check->Text(0) : "";
  if (verdict != "ok") return Fail("database failed integrity check: " + verdict);
  auto count =
      (*db)->Prepare("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='projects'");
  if (!count) return Wrapped("inspect schema", count.error());
  auto counted = count->Step();
  if (!counted) return Wrapped("inspect schema", counted.error());
  if (!*counted || count->Int(0) == 0) {
    return Fail("file is a SQLite database but does not contain Norvale schema");
  }
  return {};
}

Status Storage::StagePendingRestore(const std::string& source) {
  // Check the file first for its own errors, then copy it to a temporary
  // file beside the staging path, check the copy (the source may change
  // meanwhile), sync it and rename it into place: the next start finds
  // either no staged file or a complete, healthy one.
  TRY(ValidateDatabaseFile(source));
  std::string staging = TRY(ResolvedPath()) + ".pending";
  TRY(MakeParentDir(staging));
  std::string temp = staging + ".tmp-XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::unexpected(Errno("create " + temp));
  ::close(fd);
  Status status = CopyFile(source, temp);
  if (status) status = ValidateDatabaseFile(temp);
  // The read-only check may leave sidecars of a WAL-mode copy.
  std::error_code ec;
  fs::remove(temp + "-wal", ec);
  fs::remove(temp + "-shm", ec);
  if (status && std::rename(temp.c_str(), staging.c_str()) != 0) {
    status = std::unexpected(Errno("rename " + temp));
  }
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }
  SyncDir(staging);
  return {};
}

Result<bool> Storage::ApplyPendingRestoreIfAny() const {
  std::string path = TRY(DefaultPath());
  std::string staging = path + ".pending";
  std::error_code ec;
  if (!fs::exists(staging, ec)) return false;
  fs::remove(path + "-wal", ec);
  fs::remove(path + "-shm", ec);
  if (std::rename(staging.c_str(), path.c_str()) != 0) {
    return Wrapped("apply pending restore", Errno("rename " + staging + " " + path));
  }
  SyncDir(path);
  return true;
}

Status Storage::Close() {
  if (!db_) return {};
  std::unique_ptr<Database> db = std::move(db_);
  // The checkpoint folds the log into the main file so a copy of the main
  // file alone is complete after a clean exit.
  (void)db->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  db.reset();
  return {};
}

}  // namespace norvale
