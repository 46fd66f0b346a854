/*
 * Tests Storage against real SQLite files in a fresh temporary folder: the default path chosen by
 * version channel, owner-only file modes, a single migration run with the expected columns,
 * foreign-key cascades, nested transactions, file validation, backup with a restore staged for the
 * next start, and the migration runner's failure and naming rules. The fixture points
 * XDG_CONFIG_HOME at the temporary folder, so DefaultDatabasePath and Open with no path resolve
 * inside it. OpenMigrated shows the call order the tests rely on: Open first, then Migrate, on the
 * same Storage.
 */
#include "storage/storage.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace norvale {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;
using testing::WriteFile;

// Prepares the query, steps one row and returns column 0 as an integer; failures are recorded as
// non-fatal expectations, so the calling test keeps running and reports them.
int64_t QueryInt(Database& db, const std::string& sql) {
  auto stmt = db.Prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error().message);
  EXPECT_TRUE(stmt->Step().value_or(false));
  return stmt->Int(0);
}

class StorageTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Declared after dir_ because members are built in declaration order and this one reads dir_'s
  // path; it is also destroyed first, restoring or unsetting the variable while the folder still
  // exists.
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path()};

  // An empty path means the default location; "0.1.0-beta.2" is a release-channel version, so the
  // file lands in <temp>/Norvale/norvale.db.
  Storage OpenMigrated(const std::string& path = "") {
    Storage storage("0.1.0-beta.2");
    auto opened = storage.Open(path);
    EXPECT_TRUE(opened.has_value()) << opened.error().message;
    auto migrated = storage.Migrate();
    EXPECT_TRUE(migrated.has_value()) << migrated.error().message;
    return storage;
  }
};

TEST_F(StorageTest, DefaultPathFollowsChannel) {
  struct Case {
    const char* version;
    const char* folder;
  };
  // Release and prerelease versions share "Norvale", while "dev", the padded " dev " and the empty
  // string all map to "Norvale-dev", so surrounding spaces are ignored; e.g. "1.0.0" gives
  // <temp>/Norvale/norvale.db.
  for (Case c :
       {Case{"0.1.0-beta.2", "Norvale"}, Case{"1.0.0", "Norvale"}, Case{"dev", "Norvale-dev"},
        Case{" dev ", "Norvale-dev"}, Case{"", "Norvale-dev"}}) {
    EXPECT_EQ(DefaultDatabasePath(c.version).value(), dir_.path() + "/" + c.folder + "/norvale.db")
        << c.version;
  }
}

// Masking with 0777 drops the file-type bits, so a directory created with 0700 compares equal to
// 0700u.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// Other users of the machine must not read the database: the folder is
// 0700 and the database, WAL and shared memory 0600, also when an earlier
// start left them open to everyone.
TEST_F(StorageTest, ConfigFolderAndDatabaseFilesAreOwnerOnly) {
  std::string path = DefaultDatabasePath("1.0.0").value();
  // The first pass checks freshly created files; the second loosens the existing folder to 0755
  // and the files to 0644 before reopening, so the 0700/0600 results show that Open tightens them
  // again.
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "tightened at start" : "created");
    if (existing) {
      ::chmod(std::filesystem::path(path).parent_path().c_str(), 0755);
      for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0644);
    }
    ::umask(022);
    Storage storage("1.0.0");
    ASSERT_TRUE(storage.Open().has_value());
    ASSERT_TRUE(storage.Migrate().has_value());
    // A write after migration makes SQLite create the -wal and -shm files, so their modes can be
    // checked too.
    ASSERT_TRUE(
        storage.db().Exec("CREATE TABLE IF NOT EXISTS t(x); INSERT INTO t VALUES (1)").has_value());
    EXPECT_EQ(ModeOf(std::filesystem::path(path).parent_path()), 0700u);
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(ModeOf(path + suffix), 0600u) << suffix;
    // The backup's mode is checked once, on the second pass, after the database has been
    // tightened.
    if (!existing) continue;
    std::string backup = dir_ / "backup.db";
    ASSERT_TRUE(storage.BackupTo(backup).has_value());
    EXPECT_EQ(ModeOf(backup), 0600u);
  }
  // A database the caller placed elsewhere leaves that folder alone.
  TempDir elsewhere;
  ::chmod(elsewhere.path().c_str(), 0755);
  Storage storage("1.0.0");
  ASSERT_TRUE(storage.Open(elsewhere / "x.db").has_value());
  EXPECT_EQ(ModeOf(elsewhere.path()), 0755u);
  EXPECT_EQ(ModeOf(elsewhere / "x.db"), 0600u);
}

TEST_F(StorageTest, MigratesOnceAsGroupOneWithEveryColumnInOrder) {
  {
    Storage storage = OpenMigrated();
    EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/Norvale/norvale.db"));
    Database& db = storage.db();
    // 28 rows means each embedded migration was recorded once; the second query returns 1 only if
    // some row carries batch 1.
    EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM schema_migrations"), 28);
    EXPECT_EQ(QueryInt(db, "SELECT count(DISTINCT batch) FROM schema_migrations WHERE batch = 1"),
              1);

    Json expected =
        Json::parse(ReadFile(std::string(NORVALE_TEST_DATA) + "/storage/schema_expected.json"));
    for (auto& [table, columns] : expected.items()) {
      auto info = db.Prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid");
      ASSERT_TRUE(info.has_value());
      info->BindAll(table);
      std::vector<std::string> actual;
      while (info->Step().value()) actual.push_back(info->Text(0));
      EXPECT_EQ(actual, columns.get<std::vector<std::string>>()) << table;
    }
    // Closed before the second Storage opens the same default file.
    ASSERT_TRUE(storage.Close().has_value());
  }
  // A second start finds nothing pending and records nothing.
  Storage again = OpenMigrated();
  EXPECT_EQ(QueryInt(again.db(), "SELECT count(*) FROM schema_migrations"), 28);
  EXPECT_EQ(QueryInt(again.db(), "SELECT max(batch) FROM schema_migrations"), 1);
}

// After the project is deleted, collection_items becomes empty through the collection that
// referenced it, while the settings row survives because it holds the project id only as a plain
// value.
TEST_F(StorageTest, ForeignKeysCascadeFromProjects) {
  Storage storage = OpenMigrated();
  Database& db = storage.db();
  const char* now = "2026-01-01 00:00:00+00:00";
  ASSERT_TRUE(
      db.Execute("INSERT INTO projects (id, name, path, framework, created_at, updated_at) "
                 "VALUES ('p', 'P', '/p', 'laravel', ?, ?)",
                 now, now));
  ASSERT_TRUE(
      db.Execute("INSERT INTO collections (id, project_id, name, created_at, updated_at) "
                 "VALUES ('c', 'p', 'C', ?, ?)",
                 now, now));
  ASSERT_TRUE(
      db.Execute("INSERT INTO collection_items (id, collection_id, endpoint_id, created_at, "
                 "updated_at) VALUES ('i', 'c', 'p#0', ?, ?)",
                 now, now));
  ASSERT_TRUE(
      db.Execute("INSERT INTO settings (key, value, updated_at) VALUES "
                 "('active_project_id', 'p', ?)",
                 now));
  ASSERT_TRUE(db.Execute("DELETE FROM projects WHERE id = 'p'"));
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM collection_items"), 0);
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM settings"), 1);
}

TEST_F(StorageTest, TransactionRollsBackUnlessCommitted) {
  Storage storage = OpenMigrated();
  Database& db = storage.db();
  {
    // tx goes out of scope without Commit, so its insert is rolled back and the count below is 0.
    auto tx = db.Begin();
    ASSERT_TRUE(tx.has_value());
    ASSERT_TRUE(db.Execute("INSERT INTO settings (key, value, updated_at) VALUES ('a', '1', 'x')"));
  }
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM settings"), 0);
  {
    auto tx = db.Begin();
    ASSERT_TRUE(db.Execute("INSERT INTO settings (key, value, updated_at) VALUES ('a', '1', 'x')"));
    ASSERT_TRUE(tx->Commit());
  }
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM settings"), 1);
}

// A transaction begun inside another nests: the inner one's rollback undoes
// only its own rows, and nothing is kept unless the outer one commits.
TEST_F(StorageTest, TransactionsNestInsideTheSameThread) {
  Storage storage = OpenMigrated();
  Database& db = storage.db();
  auto insert = [&db](const char* key) {
    return db.Execute("INSERT INTO settings (key, value, updated_at) VALUES (?, '1', 'x')", key);
  };
  {
    // Only "kept" and "inner" survive: the first inner scope ends without Commit and undoes just
    // "undone", and the outer commit keeps the rest.
    auto outer = db.Begin();
    ASSERT_TRUE(outer.has_value()) << outer.error().message;
    ASSERT_TRUE(insert("kept"));
    {
      auto inner = db.Begin();
      ASSERT_TRUE(inner.has_value()) << inner.error().message;
      ASSERT_TRUE(insert("undone"));
    }
    {
      auto inner = db.Begin();
      ASSERT_TRUE(insert("inner"));
      ASSERT_TRUE(inner->Commit());
    }
    ASSERT_TRUE(outer->Commit());
  }
  // The ordered subquery makes group_concat list keys alphabetically, giving the stable string
  // "inner,kept".
  auto keys = db.Prepare("SELECT group_concat(key) FROM (SELECT key FROM settings ORDER BY key)");
  ASSERT_TRUE(keys && keys->Step().value_or(false));
  EXPECT_EQ(keys->Text(0), "inner,kept");
  {
    // The outer transaction is never committed, so the inner commit of "dropped" is undone with it
    // and the count stays at 2.
    auto outer = db.Begin();
    {
      auto inner = db.Begin();
      ASSERT_TRUE(insert("dropped"));
      ASSERT_TRUE(inner->Commit());
    }
  }
  EXPECT_EQ(QueryInt(db, "SELECT count(*) FROM settings"), 2);
}

TEST_F(StorageTest, ValidateDatabaseFileExplainsEachFailure) {
  // Fixtures: good.db is fully migrated, text.db is 4096 bytes of 'x', empty.db is SQLite with one
  // unrelated table, and missing.db is never created.
  Storage good = OpenMigrated(dir_ / "good.db");
  ASSERT_TRUE(good.Close());
  WriteFile(dir_ / "text.db", std::string(4096, 'x'));
  {
    auto empty = Database::Open(dir_ / "empty.db", OpenMode::kReadWriteCreate);
    ASSERT_TRUE((*empty)->Exec("CREATE TABLE other (x)"));
  }
  struct Case {
    std::string path;
    std::string prefix;  // empty = valid
  };
  const Case cases[] = {
      {dir_ / "good.db", ""},
      {dir_ / "missing.db", "file not found: "},
      {dir_ / "text.db", "integrity check: "},
      {dir_ / "empty.db", "file is a SQLite database but does not contain Norvale schema"},
  };
  // Failures are matched on the message prefix only, because the rest of the text depends on the
  // underlying error.
  for (const Case& c : cases) {
    auto status = ValidateDatabaseFile(c.path);
    if (c.prefix.empty()) {
      EXPECT_TRUE(status.has_value()) << c.path << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status.has_value()) << c.path;
      EXPECT_TRUE(status.error().message.starts_with(c.prefix)) << status.error().message;
    }
  }
}

TEST_F(StorageTest, BackupHoldsRecentWritesAndRestoreIsAppliedAtNextStart) {
  Storage storage = OpenMigrated();
  ASSERT_TRUE(storage.db().Execute(
      "INSERT INTO settings (key, value, updated_at) VALUES ('marker', 'from-backup', 'x')"));
  // The backup is taken before the update, so it must hold 'from-backup' even if that write is
  // still only in the WAL.
  ASSERT_TRUE(storage.BackupTo(dir_ / "backups/one.db"));
  ASSERT_TRUE(storage.db().Execute("UPDATE settings SET value = 'later' WHERE key = 'marker'"));
  // Staging creates the file at db_path + ".pending", which is checked again after the restore is
  // applied.
  ASSERT_TRUE(storage.StagePendingRestore(dir_ / "backups/one.db"));
  ASSERT_TRUE(storage.Close());

  const std::string db_path = storage.DefaultPath().value();
  // Stale WAL and shared-memory files left beside the database; afterwards the check accepts a WAL
  // that is either gone or holds different content.
  WriteFile(db_path + "-wal", "stale");
  WriteFile(db_path + "-shm", "stale");
  Storage next("0.1.0-beta.2");
  // The restore runs before Open and reports true when a pending file was applied; the call at the
  // end returns false because nothing is pending any more.
  EXPECT_EQ(next.ApplyPendingRestoreIfAny().value(), true);
  EXPECT_FALSE(std::filesystem::exists(db_path + ".pending"));
  EXPECT_FALSE(std::filesystem::exists(db_path + "-wal") && ReadFile(db_path + "-wal") == "stale");
  ASSERT_TRUE(next.Open());
  auto row = next.db().Prepare("SELECT value FROM settings WHERE key = 'marker'");
  ASSERT_TRUE(row->Step().value());
  EXPECT_EQ(row->Text(0), "from-backup");
  EXPECT_EQ(next.ApplyPendingRestoreIfAny().value(), false);
}

TEST_F(StorageTest, StagingRefusesAnInvalidFile) {
  Storage storage = OpenMigrated();
  // Plain text is refused at staging, and no .pending file is left behind.
  WriteFile(dir_ / "junk.db", "not a database at all, just text that is long enough");
  auto staged = storage.StagePendingRestore(dir_ / "junk.db");
  ASSERT_FALSE(staged.has_value());
  EXPECT_FALSE(std::filesystem::exists(storage.path() + ".pending"));
}

TEST_F(StorageTest, FailedMigrationIsNotRecorded) {
  // Runs the migration runner on a bare database: 0001 is applied and recorded, 0002 fails after
  // its own CREATE TABLE b, and 0003 never runs; table b is absent too, so a failing migration
  // leaves none of its statements behind.
  auto db = Database::Open(dir_ / "m.db", OpenMode::kReadWriteCreate);
  ASSERT_TRUE(db.has_value());
  const EmbeddedFile files[] = {
      {"0001_first.up.sql", "CREATE TABLE a (x);"},
      {"0002_broken.up.sql", "CREATE TABLE b (x); THIS IS NOT SQL;"},
      {"0003_never.up.sql", "CREATE TABLE c (x);"},
  };
  auto status = RunMigrations(**db, files);
  ASSERT_FALSE(status.has_value());
  EXPECT_TRUE(status.error().message.starts_with("apply migrations: 0002: up: "))
      << status.error().message;
  EXPECT_EQ(QueryInt(**db, "SELECT count(*) FROM schema_migrations"), 1);
  EXPECT_EQ(QueryInt(**db, "SELECT count(*) FROM sqlite_master WHERE name IN ('b', 'c')"), 0);

  // Names are "<1 to 14 digits>_<lower-case letters, digits, _ or ->.<...>".
  for (const char* bad : {"first.up.sql", "0001_.up.sql", "0001-x.up.sql", "0001_Capital.up.sql",
                          "000000000000001_x.up.sql", "_x.up.sql"}) {
    // Rejected in turn: no digits, an empty description, a hyphen instead of '_', a capital
    // letter, 15 digits and no digits; the message quotes only the part after the last '/'.
    std::string path = std::string("migrations/") + bad;
    const EmbeddedFile bad_name[] = {{path, "SELECT 1;"}};
    auto refused = RunMigrations(**db, bad_name);
    ASSERT_FALSE(refused.has_value()) << path;
    EXPECT_EQ(refused.error().message,
              "discover migrations: migrate: unsupported migration name format: \"" +
                  path.substr(path.rfind('/') + 1) + "\"");
  }
  // Fourteen digits with '-', '_' and digits in the description are accepted, and the recorded
  // name is only the digit prefix.
  const EmbeddedFile good_name[] = {
      {"migrations/00000000000004_a-b_9.up.sql", "CREATE TABLE d (x);"}};
  EXPECT_TRUE(RunMigrations(**db, good_name).has_value());
  EXPECT_EQ(QueryInt(**db, "SELECT count(*) FROM schema_migrations WHERE name = '00000000000004'"),
            1);
  // An empty list is an error rather than a successful run with nothing to do.
  EXPECT_EQ(RunMigrations(**db, {}).error().message,
            "apply migrations: migrate: there are no migrations");
}

}  // namespace
}  // namespace norvale
