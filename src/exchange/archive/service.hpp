// The operations that move data out of and into the installation: project
// archives (export, import with an optional passphrase step) and backups of
// the whole database (backup, restore staged for the next start, relaunch).
//
// The dialog operations are what the user interface calls; the *File
// methods do the same work on given paths for the command line.
//
// Thread-safety: every method may run on any thread. The two pending slots
// (an encrypted archive or backup waiting for its passphrase) share one
// lock; everything else is per call.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bridge/shell_context.hpp"
#include "exchange/archive/archive.hpp"
#include "secrets/vault.hpp"
#include "storage/storage.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale::archive {

struct NorvaleExportRequest {
  std::string project_id;
  bool include_secrets = false;
  bool include_history = false;
  std::string passphrase;
};
void from_json(const Json& json, NorvaleExportRequest& r);

// What an export wrote. `secretsNote` tells the user when the archive's
// secrets only work on this installation.
struct NorvaleExportResult {
  std::string path;  // "" when the user cancelled
  std::string secrets_note;
};
void to_json(Json& json, const NorvaleExportResult& r);

struct NorvaleImportRequest {
  std::string passphrase;
};
void from_json(const Json& json, NorvaleImportRequest& r);

struct NorvaleImportResult {
  std::string new_project_id;
  std::string project_name;
  bool needs_passphrase = false;
  std::string secrets_note;  // left out when empty
};
void to_json(Json& json, const NorvaleImportResult& r);

struct DatabaseBackupRequest {
  std::string passphrase;
};
void from_json(const Json& json, DatabaseBackupRequest& r);

using DatabaseRestoreRequest = DatabaseBackupRequest;

struct DatabaseRestoreResult {
  std::string path;
  bool needs_passphrase = false;
};
void to_json(Json& json, const DatabaseRestoreResult& r);

inline constexpr std::string_view kSecretsStayWithVault =
    "secrets stay encrypted with this installation's vault key and work only here; "
    "export with a passphrase to carry them to another installation";

inline constexpr std::string_view kClearSecretsLeftOut =
    "login cookies and headers were left out of the unsealed archive; "
    "export with a passphrase to include them";

struct ServiceDeps {
  Storage& storage;                    // the open database; its path and backups
  std::shared_ptr<const Vault> vault;  // null when the vault could not be set up
  const Clock& clock;
  // The front's dialogs; null (or answering null) means none can be shown.
  std::function<Dialogs*()> dialogs;
  // Ends the application cleanly and starts a new instance, which applies a
  // staged restore; null when the front cannot relaunch.
  std::function<void()> relaunch;
};

class Service {
 public:
  explicit Service(ServiceDeps deps) : deps_(std::move(deps)) {}

  // Dialog operations.
  Result<NorvaleExportResult> ExportProjectArchive(const NorvaleExportRequest& request);
  Result<std::optional<NorvaleImportResult>> ImportProjectArchive();
  Result<NorvaleImportResult> FinishProjectImport(const NorvaleImportRequest& request);
  Result<std::string> BackupDatabase(const DatabaseBackupRequest& request);
  Result<std::optional<DatabaseRestoreResult>> RestoreDatabaseFromBackup();
  Result<DatabaseRestoreResult> FinishDatabaseRestore(const DatabaseRestoreRequest& request);
  Status RelaunchApplication();

  // The same work on given paths (command line, scripts).
  Result<NorvaleExportResult> ExportToFile(const NorvaleExportRequest& request,
                                           const std::string& path);
  // A sealed archive needs `passphrase`; "passphrase required" otherwise.
  Result<NorvaleImportResult> ImportFile(const std::string& path, const std::string& passphrase);
  Status BackupToFile(const std::string& path, const std::string& passphrase);
  Status StageRestoreFile(const std::string& path, const std::string& passphrase);

  // Limits for reading archives; tests lower them.
  void SetImportLimits(const ImportLimits& limits) { limits_ = limits; }

 private:
  Result<Dialogs*> RequireDialogs() const;
  Result<NorvaleImportResult> ImportPlain(const std::string& path);
  Result<NorvaleImportResult> ImportSealed(const std::string& path, const std::string& passphrase);
  Status StagePlain(const std::string& path);
  Status StageSealed(const std::string& path, const std::string& passphrase);

  ServiceDeps deps_;
  ImportLimits limits_;
  std::mutex pending_mutex_;
  std::string pending_import_;
  std::string pending_restore_;
};

}  // namespace norvale::archive
