// The application's database file: where it lives, opening and migrating it,
// consistent copies for backups, and a staged replacement applied at the next
// start (the open database is never replaced under the running process).
//
// Thread-safety: Open/Close/Migrate are called during start-up and shutdown
// only; BackupTo and StagePendingRestore may run from any thread while open.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "storage/database.hpp"
#include "util/embedded_file.hpp"
#include "util/result.hpp"

namespace norvale {

// The per-user configuration folder: $XDG_CONFIG_HOME, else ~/.config.
Result<std::string> UserConfigDir();

// <config>/Norvale/norvale.db, or Norvale-dev for a development version.
Result<std::string> DefaultDatabasePath(std::string_view version);

// Applies every embedded migration not yet recorded in `db`, as one group.
Status RunMigrations(Database& db, std::span<const EmbeddedFile> files);
// The migrations compiled into this binary.
std::span<const EmbeddedFile> EmbeddedMigrations();

// Whether a copy must be on disk before the call returns (a file the user
// keeps), or is scratch that its operation throws away whole after a failure
// or a crash, and so needs no sync.
enum class CopyDurability { kSynced, kScratch };

class Storage {
 public:
  explicit Storage(std::string version) : version_(std::move(version)) {}

  Result<std::string> DefaultPath() const { return DefaultDatabasePath(version_); }
  // Opens the database file (empty path = DefaultPath()) with WAL, a 5 s
  // busy timeout and foreign keys enforced.
  Status Open(const std::string& path = "");
  Status Migrate();
  // A consistent copy of the open database (see CopyDatabaseTo).
  Status BackupTo(const std::string& destination,
                  CopyDurability durability = CopyDurability::kSynced);
  // Validates `source` and stages it as "<db>.pending" (atomically: a failed
  // copy never becomes the staged file).
  Status StagePendingRestore(const std::string& source);
  // Moves a staged restore onto the default database path; call before Open.
  Result<bool> ApplyPendingRestoreIfAny() const;
  Status Close();

  bool IsOpen() const { return db_ != nullptr; }
  // The shared connection; valid while open.
  Database& db() { return *db_; }
  const std::string& path() const { return db_path_; }

 private:
  Result<std::string> ResolvedPath() const;

  std::string version_;
  std::unique_ptr<Database> db_;
  std::string db_path_;
};

// Writes a consistent snapshot of `source` to `destination` with SQLite's
// backup API (never a byte copy of a file another process may be writing):
// into a temporary file (0600) beside the destination, synced unless it is
// scratch, then renamed over it. On failure the destination is untouched and
// nothing is left.
Status CopyDatabaseTo(Database& source, const std::string& destination,
                      CopyDurability durability = CopyDurability::kSynced);

// Checks that `path` is a healthy database holding this application's schema.
Status ValidateDatabaseFile(const std::string& path);

}  // namespace norvale
