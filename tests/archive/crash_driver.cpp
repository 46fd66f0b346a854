// One step of an archive or backup flow per run, for the crash-safety script
// (crash_safety.sh), which kills it with SIGKILL at random moments:
//
//   crash_driver seed DIR            main.db (project "a"), an archive of
//                                    project "b" (b.norvale) and a backup
//                                    whose marker is "new" (new.norvale-db)
//   crash_driver import MAIN ARCHIVE
//   crash_driver backup MAIN OUT
//   crash_driver stage BACKUP        stages for the default database path
//   crash_driver start               applies a staged restore, opens the
//                                    database, prints the marker
#include <cstdio>
#include <cstring>
#include <string>

#include "exchange/archive/archive.hpp"
#include "exchange/archive/service.hpp"
#include "storage/storage.hpp"
#include "util/clock.hpp"

using namespace norvale;

namespace {

constexpr const char* kT = "2026-01-01 00:00:00+00:00";
constexpr const char* kVersion = "0.1.0-beta.2";

int Report(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  return 1;
}

#define CHECK(expr)                               \
  do {                                            \
    auto&& checked = (expr);                      \
    if (!checked) return Report(checked.error()); \
  } while (0)

int MakeDatabase(const std::string& path, const std::string& project, int endpoints,
                 const std::string& marker) {
  Storage storage(kVersion);
  CHECK(storage.Open(path));
  CHECK(storage.Migrate());
  Database& db = storage.db();
  {
    auto tx = db.Begin();
    CHECK(tx);
    CHECK(db.Execute(
        "INSERT INTO projects (id, name, path, framework, created_at, updated_at) VALUES (?, ?, ?, "
        "'laravel', ?, ?)",
        project, project, "/srv/" + project, kT, kT));
    CHECK(db.Execute("INSERT INTO settings (key, value, updated_at) VALUES ('marker', ?, ?)",
                     marker, kT));
    for (int i = 0; i < endpoints; ++i) {
      CHECK(
          db.Execute("INSERT INTO endpoints (id, project_id, method, path, request_schema, "
                     "scanned_at, created_at, "
                     "updated_at) VALUES (?, ?, 'GET', ?, ?, ?, ?, ?)",
                     project + "#" + std::to_string(i), project, "/api/items/" + std::to_string(i),
                     std::string(400, 'x'), kT, kT, kT));
      CHECK(
          db.Execute("INSERT INTO request_history (id, project_id, method, url, response_body, "
                     "created_at) VALUES "
                     "(?, ?, 'GET', '/x', ?, ?)",
                     project + "-h" + std::to_string(i), project, std::string(800, 'y'), kT));
    }
    CHECK(tx->Commit());
  }  // the transaction's lock goes before the connection
  CHECK(storage.Close());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string command = argc > 1 ? argv[1] : "";
  SystemClock clock;
  if (command == "seed" && argc == 3) {
    std::string dir = argv[2];
    if (int rc = MakeDatabase(dir + "/main.db", "a", 10, "old")) return rc;
    if (int rc = MakeDatabase(dir + "/source.db", "b", 3000, "source")) return rc;
    archive::ExportOptions options;
    options.include_history = true;
    CHECK(archive::Export(dir + "/source.db", "b", dir + "/b.norvale", options));
    if (int rc = MakeDatabase(dir + "/new.norvale-db", "n", 3000, "new")) return rc;
    return 0;
  }
  if (command == "import" && argc == 4) {
    CHECK(archive::Import(argv[3], argv[2], {}));
    return 0;
  }
  if (command == "backup" && argc == 4) {
    Storage storage(kVersion);
    CHECK(storage.Open(argv[2]));
    archive::Service service({storage, nullptr, clock, nullptr, nullptr});
    CHECK(service.BackupToFile(argv[3], ""));
    return 0;
  }
  if (command == "stage" && argc == 3) {
    Storage storage(kVersion);
    CHECK(storage.Open());
    archive::Service service({storage, nullptr, clock, nullptr, nullptr});
    CHECK(service.StageRestoreFile(argv[2], ""));
    return 0;
  }
  if (command == "start" && argc == 2) {
    Storage storage(kVersion);
    CHECK(storage.ApplyPendingRestoreIfAny());
    CHECK(storage.Open());
    CHECK(storage.Migrate());
    auto stmt = storage.db().Prepare("SELECT value FROM settings WHERE key = 'marker'");
    CHECK(stmt);
    auto row = stmt->Step();
    CHECK(row);
    std::printf("%s\n", *row ? stmt->Text(0).c_str() : "");
    return 0;
  }
  std::fprintf(stderr, "usage: crash_driver seed|import|backup|stage|start ...\n");
  return 2;
}
