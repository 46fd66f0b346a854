// Backups, restores at the next start, and the dialog operations as the user
// interface calls them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "archive/archive_test_support.hpp"
#include "secrets/envelope.hpp"

namespace norvale {
namespace {

using namespace norvale::testing;
namespace fs = std::filesystem;

constexpr const char* kT = "2026-01-01 00:00:00+00:00";

// Inserts the project and makes it the active one; the upsert on the settings key lets a later
// call replace the active project.
void AddProject(Database& db, const std::string& id) {
  ASSERT_TRUE(
      db.Execute("INSERT INTO projects (id, name, path, framework, created_at, updated_at) VALUES "
                 "(?, ?, ?, 'laravel', ?, ?)",
                 id, "Project " + id, "/srv/" + id, kT, kT));
  ASSERT_TRUE(
      db.Execute("INSERT INTO settings (key, value, updated_at) VALUES ('active_project_id', ?, ?) "
                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                 id, kT));
}

class BackupTest : public ::testing::Test {
 protected:
  TempDir tmp_;
  TempDir config_;
  // Pointing XDG_CONFIG_HOME at a temporary folder puts the default database path inside it.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path()};
  TempDir files_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

// The installation's database lives at its default path here, because the
// next start applies a staged restore there.
TEST_F(BackupTest, RestoreAtTheNextStartBringsBackEveryTable) {
  // Runs once unsealed and once sealed with a passphrase.
  for (const std::string passphrase : {"", "pw"}) {
    SCOPED_TRACE(passphrase.empty() ? "plain" : "sealed");
    Storage storage("0.1.0-beta.2");
    std::string path = *storage.DefaultPath();
    // Removing the default database's folder makes each pass start from a fresh database.
    fs::remove_all(fs::path(path).parent_path());
    ASSERT_TRUE(storage.Open());
    ASSERT_TRUE(storage.Migrate());
    ManualClock clock;
    // No vault, dialogs or relaunch callback are given, since backing up and staging a restore are
    // called directly here.
    archive::Service service({storage, nullptr, clock, nullptr, nullptr});
    AddProject(storage.db(), "a");
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(
          storage.db().Execute("INSERT INTO request_history (id, project_id, method, url, "
                               "created_at) VALUES (?, 'a', 'GET', '/x', ?)",
                               "h" + std::to_string(i), kT));
    }
    Json saved = DumpAll(storage.db());
    std::string backup = files_ / "b.norvale-db";
    ASSERT_TRUE(service.BackupToFile(backup, passphrase));
    EXPECT_EQ(*IsPassphraseEnvelopeFile(backup), !passphrase.empty());
    struct stat st {};
    ::stat(backup.c_str(), &st);
    // Group and other permission bits must all be clear.
    EXPECT_EQ(st.st_mode & 0077, 0u) << "a backup holds every secret";

    // Changes made after the backup (a new project and one deleted row) that the restore must
    // undo.
    AddProject(storage.db(), "b");
    ASSERT_TRUE(storage.db().Execute("DELETE FROM request_history WHERE id = 'h7'"));
    ASSERT_TRUE(service.StageRestoreFile(backup, passphrase));
    // Nothing changes under the running process.
    EXPECT_NE(DumpAll(storage.db()), saved);
    ASSERT_TRUE(storage.Close());

    Storage next("0.1.0-beta.2");
    // A new Storage applies the staged restore before opening, returns true when there was one,
    // and leaves no .pending file behind.
    EXPECT_EQ(next.ApplyPendingRestoreIfAny(), true);
    ASSERT_TRUE(next.Open());
    ASSERT_TRUE(next.Migrate());
    EXPECT_EQ(DumpAll(next.db()), saved);
    EXPECT_FALSE(fs::exists(path + ".pending"));
    ASSERT_TRUE(next.Close());
    EXPECT_EQ(Listing(tmp_.path()), std::vector<std::string>{});
  }
}

TEST_F(BackupTest, DialogOperationsFollowTheTwoStepFlows) {
  Installation in(0x33);
  AddProject(in.db(), "p1");
  // Calls an operation through the dispatcher with its arguments as a JSON array.
  auto call = [&](const char* op, Json args = Json::array()) {
    return in.dispatcher.Call(op, args);
  };

  // Cancelled dialogs write nothing.
  EXPECT_EQ(*call("ExportProjectArchive", Json::array({{{"projectId", "p1"}}})),
            Json({{"path", ""}}));
  EXPECT_EQ(*call("ImportProjectArchive"), Json(nullptr));
  EXPECT_EQ(*call("BackupDatabase", Json::array({Json::object()})), Json(""));
  EXPECT_EQ(*call("RestoreDatabaseFromBackup"), Json(nullptr));
  // A missing or unknown project ID gives an error.
  EXPECT_EQ(call("ExportProjectArchive", Json::array({Json::object()})).error().message,
            "projectId required");
  EXPECT_EQ(call("ExportProjectArchive", Json::array({{{"projectId", "nope"}}})).error().message,
            "project not found");

  // Export: the default name, the extension added, sealed with the passphrase.
  in.dialogs.answers = {files_ / "out"};
  auto exported =
      call("ExportProjectArchive", Json::array({{{"projectId", "p1"}, {"passphrase", "pw"}}}));
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ((*exported)["path"], files_ / "out.norvale");
  EXPECT_EQ(in.dialogs.titles.back(), "Export project archive");
  EXPECT_EQ(in.dialogs.default_names.back(), "project-p1-20260301.norvale");

  // Import of a sealed archive: a second call with the passphrase; one wrong
  // passphrase ends the attempt.
  EXPECT_EQ(call("FinishProjectImport", Json::array({{{"passphrase", "pw"}}})).error().message,
            "no pending import");
  in.dialogs.answers = {files_ / "out.norvale"};
  // A sealed file needs a second step: the first call returns needsPassphrase with an empty ID and
  // name.
  EXPECT_EQ(*call("ImportProjectArchive"),
            Json({{"newProjectId", ""}, {"projectName", ""}, {"needsPassphrase", true}}));
  EXPECT_EQ(call("FinishProjectImport", Json::array({{{"passphrase", "x"}}})).error().message,
            "envelope: invalid passphrase or corrupt data");
  // A wrong passphrase ended the pending import, so the right one no longer finds it.
  EXPECT_EQ(call("FinishProjectImport", Json::array({{{"passphrase", "pw"}}})).error().message,
            "no pending import");
  in.dialogs.answers = {files_ / "out.norvale"};
  ASSERT_TRUE(call("ImportProjectArchive"));
  EXPECT_EQ(call("FinishProjectImport", Json::array({Json::object()})).error().message,
            "passphrase required");
  // The same folder is registered already: refused whole.
  in.dialogs.answers = {files_ / "out.norvale"};
  ASSERT_TRUE(call("ImportProjectArchive"));
  // The archive came from this same installation, so its project path is already registered.
  EXPECT_EQ(call("FinishProjectImport", Json::array({{{"passphrase", "pw"}}})).error().message,
            "merge projects: UNIQUE constraint failed: projects.path");

  // Backup and restore, sealed.
  in.dialogs.answers = {files_ / "db.norvale-db"};
  auto backup = call("BackupDatabase", Json::array({{{"passphrase", "pw"}}}));
  ASSERT_TRUE(backup) << backup.error().message;
  EXPECT_EQ(*backup, Json(files_ / "db.norvale-db"));
  // The backup's default name carries both the day and the time of day.
  EXPECT_EQ(in.dialogs.default_names.back(), "norvale-backup-20260301-100000.norvale-db");
  EXPECT_EQ(call("FinishDatabaseRestore", Json::array({{{"passphrase", "pw"}}})).error().message,
            "no pending restore");
  in.dialogs.answers = {files_ / "db.norvale-db"};
  // A sealed backup needs a second step, and the finishing call stages the restore next to the
  // database.
  EXPECT_EQ(*call("RestoreDatabaseFromBackup"), Json({{"needsPassphrase", true}}));
  EXPECT_EQ(*call("FinishDatabaseRestore", Json::array({{{"passphrase", "pw"}}})),
            Json({{"needsPassphrase", false}, {"path", files_ / "db.norvale-db"}}));
  EXPECT_TRUE(fs::exists(in.DbPath() + ".pending"));

  EXPECT_EQ(in.relaunches, 0);
  // The operation calls the relaunch callback, which only counts here.
  ASSERT_TRUE(call("RelaunchApplication"));
  EXPECT_EQ(in.relaunches, 1);
  // Only the installation's own test folder remains.
  auto left = Listing(tmp_.path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with("norvale-test-"));
}

}  // namespace
}  // namespace norvale

#include "exchange/archive/passphrase_source.hpp"

namespace norvale {
namespace {

// An empty path reads the environment variable verbatim, trailing space included; a file loses
// only its last line ending, either \n or \r\n, and a missing file gives an error with a fixed
// prefix.
TEST(PassphraseSource, FileFirstThenEnvironment) {
  using namespace norvale::testing;
  TempDir dir;
  ScopedEnv env("NORVALE_PASSPHRASE", "from env ");
  EXPECT_EQ(*archive::ReadPassphrase(""), "from env ");
  struct Case {
    const char* content;
    const char* passphrase;
  } cases[] = {{"pw\n", "pw"}, {"pw\r\n", "pw"}, {" pw \n\n", " pw \n"}, {"", ""}};
  for (const Case& c : cases) {
    WriteFile(dir / "pass", c.content);
    EXPECT_EQ(*archive::ReadPassphrase(dir / "pass"), c.passphrase) << c.content;
  }
  EXPECT_TRUE(archive::ReadPassphrase(dir / "missing")
                  .error()
                  .message.starts_with("read passphrase file: open "));
}

}  // namespace
}  // namespace norvale
