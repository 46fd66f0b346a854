// Migration runner over the SQL files compiled into the binary.
//
// Bookkeeping lives in `schema_migrations` (one row per applied migration,
// with the group of the run that applied it) and `schema_migrations_lock`.
// A migration's statements and its bookkeeping row commit in one transaction,
// so a failed step never counts as applied.
#include <map>
#include <optional>
#include <string>

#include "storage/storage.hpp"
#include "util/text.hpp"

namespace norvale::migrations {
std::span<const EmbeddedFile> Files();
}  // namespace norvale::migrations

namespace norvale {

std::span<const EmbeddedFile> EmbeddedMigrations() { return migrations::Files(); }

namespace {

// The text of both directions, in the embedded files that outlive every
// migration run.
struct Migration {
  std::string_view up;
  std::string_view down;
};

// The number of a migration named "<1 to 14 digits>_<[0-9a-z_-]+>.<...>",
// or nothing. Checked by hand: every start reads these names, and a
// compiled pattern would cost more than all the rest of the check.
std::optional<std::string_view> MigrationNumber(std::string_view base) {
  size_t digits = 0;
  while (digits < base.size() && base[digits] >= '0' && base[digits] <= '9') ++digits;
  if (digits == 0 || digits > 14 || digits >= base.size() || base[digits] != '_') return {};
  size_t end = digits + 1;
  auto in_name = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
  };
  while (end < base.size() && in_name(base[end])) ++end;
  if (end == digits + 1 || end >= base.size() || base[end] != '.') return {};
  return base.substr(0, digits);
}

Result<std::map<std::string, Migration>> Discover(std::span<const EmbeddedFile> files) {
  std::map<std::string, Migration> found;
  for (const EmbeddedFile& file : files) {
    std::string_view path = file.path;
    bool up = path.ends_with(".up.sql");
    if (!up && !path.ends_with(".down.sql")) continue;
    std::string_view base = path.substr(path.rfind('/') + 1);
    std::optional<std::string_view> number = MigrationNumber(base);
    if (!number) return Fail("migrate: unsupported migration name format: " + Quote(base));
    Migration& migration = found[std::string(*number)];
    (up ? migration.up : migration.down) = file.data;
  }
  return found;
}

constexpr std::string_view kBookkeeping = R"sql(
CREATE TABLE IF NOT EXISTS schema_migrations (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  name VARCHAR(255),
  batch INTEGER,
  migration_time TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP
);
CREATE TABLE IF NOT EXISTS schema_migrations_lock (
  id INTEGER PRIMARY KEY,
  table_name VARCHAR(255) UNIQUE
);
)sql";

Status Apply(Database& db, const std::map<std::string, Migration>& all) {
  if (all.empty()) return Fail("migrate: there are no migrations");
  std::map<std::string, bool> applied;
  int64_t last_group = 0;
  {
    auto rows = TRY(db.Prepare("SELECT name, batch FROM schema_migrations"));
    while (TRY(rows.Step())) {
      applied[rows.Text(0)] = true;
      last_group = std::max(last_group, rows.Int(1));
    }
  }
  const int64_t group = last_group + 1;
  for (const auto& [name, migration] : all) {
    if (applied.contains(name)) continue;
    auto tx = TRY(db.Begin());
    if (auto up = db.Exec(migration.up); !up) return Wrapped(name + ": up", up.error());
    TRY(db.Execute("INSERT INTO schema_migrations (name, batch) VALUES (?, ?)", name, group));
    TRY(tx.Commit());
  }
  return {};
}

}  // namespace

Status RunMigrations(Database& db, std::span<const EmbeddedFile> files) {
  auto all = Discover(files);
  if (!all) return Wrapped("discover migrations", all.error());
  if (auto init = db.Exec(kBookkeeping); !init) return Wrapped("init migrator", init.error());
  if (auto applied = Apply(db, *all); !applied) return Wrapped("apply migrations", applied.error());
  return {};
}

}  // namespace norvale
