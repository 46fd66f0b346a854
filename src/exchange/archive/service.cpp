/*
 * Turns the dialog-driven archive, backup and restore operations into calls of Export, Import and
 * the storage layer's backup and staging. Choosing a file that is sealed with a passphrase does
 * not import or restore it: the path is parked in `pending_import_` or `pending_restore_` under
 * `pending_mutex_`, and the matching Finish call takes it out and clears it, so each parked path
 * is used at most once. ImportFile and StageRestoreFile take the same paths without dialogs or
 * parked state. Sealed input is always decrypted into a fresh scratch folder, never beside the
 * user's file.
 */
#include "exchange/archive/service.hpp"

#include "secrets/envelope.hpp"
#include "util/file_io.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace norvale::archive {
namespace {

constexpr std::string_view kArchiveExtension = ".norvale";
constexpr std::string_view kBackupExtension = ".norvale-db";

// The filters offered by the save and open dialogs for archives and for database backups.
std::vector<FileFilter> ArchiveFilters() { return {{"Norvale archive (*.norvale)", "*.norvale"}}; }
std::vector<FileFilter> BackupFilters() {
  return {{"Norvale database backup (*.norvale-db)", "*.norvale-db"}};
}

// Appends only when the path does not already end with the extension, by exact case: "a" becomes
// "a.norvale", "a.norvale" is unchanged, "a.NORVALE" becomes "a.NORVALE.norvale".
std::string WithExtension(std::string path, std::string_view extension) {
  if (!path.ends_with(extension)) path += extension;
  return path;
}

// A missing key or a value of another type yields "". A numeric projectId therefore reads as ""
// and is rejected later as "projectId required".
std::string StringOr(const Json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON boolean true counts; a missing key, the string "true" or the number 1 all read as
// false.
bool BoolOr(const Json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_boolean() && it->get<bool>();
}

// Only foreign vault texts and dropped secrets are reported; sealed secrets are not. The result is
// "" when both counts are zero.
std::string ImportNote(const ImportResult& r) {
  std::vector<std::string> parts;
  if (r.foreign_vault_texts > 0) {
    parts.push_back(std::to_string(r.foreign_vault_texts) +
                    " secrets were encrypted by another installation's vault and cannot be used "
                    "here; enter them again");
  }
  if (r.secrets_dropped > 0) {
    parts.push_back(std::to_string(r.secrets_dropped) +
                    " secrets were dropped: this installation has no vault");
  }
  std::string out;
  // The separator is added only before the second and later parts.
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

// The backup's file name stamp: YYYYMMDD-HHMMSS in UTC.
std::string BackupStamp(TimePoint now) {
  // Characters 0-3, 5-6 and 8-9 give the date and 11-12, 14-15 and 17-18 give the time, skipping
  // the separators: "YYYY-MM-DD HH:MM:SS" becomes "YYYYMMDD-HHMMSS".
  std::string t = FormatDbTime(now);  // "YYYY-MM-DD HH:MM:SS..."
  return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) +
         t.substr(14, 2) + t.substr(17, 2);
}

}  // namespace

void from_json(const Json& json, NorvaleExportRequest& r) {
  r.project_id = StringOr(json, "projectId");
  r.include_secrets = BoolOr(json, "includeSecrets");
  r.include_history = BoolOr(json, "includeHistory");
  r.passphrase = StringOr(json, "passphrase");
}

void to_json(Json& json, const NorvaleExportResult& r) {
  // "secretsNote" is written only when there is something to say.
  json = Json{{"path", r.path}};
  if (!r.secrets_note.empty()) json["secretsNote"] = r.secrets_note;
}

void from_json(const Json& json, NorvaleImportRequest& r) {
  r.passphrase = StringOr(json, "passphrase");
}

void to_json(Json& json, const NorvaleImportResult& r) {
  json = Json{{"newProjectId", r.new_project_id},
              {"projectName", r.project_name},
              {"needsPassphrase", r.needs_passphrase}};
  if (!r.secrets_note.empty()) json["secretsNote"] = r.secrets_note;
}

void from_json(const Json& json, DatabaseBackupRequest& r) {
  r.passphrase = StringOr(json, "passphrase");
}

void to_json(Json& json, const DatabaseRestoreResult& r) {
  json = Json{{"needsPassphrase", r.needs_passphrase}};
  // A pending sealed restore has an empty path, so "path" is left out of it.
  if (!r.path.empty()) json["path"] = r.path;
}

Result<Dialogs*> Service::RequireDialogs() const {
  // `deps_.dialogs` is a callable. Either an empty callable or a null result from it counts as no
  // dialogs.
  Dialogs* dialogs = deps_.dialogs ? deps_.dialogs() : nullptr;
  if (dialogs == nullptr) return Fail("dialogs are not available");
  return dialogs;
}

// ---- Project archives ----------------------------------------------------

Result<NorvaleExportResult> Service::ExportProjectArchive(const NorvaleExportRequest& request) {
  // The project is looked up through the application's connection before any dialog is shown, and
  // its name feeds the default file name.
  if (request.project_id.empty()) return Fail("projectId required");
  std::string name;
  {
    auto stmt = deps_.storage.db().Prepare("SELECT name FROM projects WHERE id = ?");
    // A statement that cannot be prepared is reported the same way as a missing project.
    if (!stmt) return Fail("project not found");
    stmt->BindAll(request.project_id);
    auto row = stmt->Step();
    // A failed step and a step that returns no row both mean the project is not found.
    if (!row || !*row) return Fail("project not found");
    name = stmt->Text(0);
  }
  Dialogs* dialogs = TRY(RequireDialogs());
  std::string chosen = TRY(dialogs->SaveFile(
      "Export project archive", DefaultArchiveName(name, deps_.clock.Now()), ArchiveFilters()));
  // A cancelled dialog returns an empty result, not an error.
  if (chosen.empty()) return NorvaleExportResult{};
  return ExportToFile(request, WithExtension(chosen, kArchiveExtension));
}

Result<NorvaleExportResult> Service::ExportToFile(const NorvaleExportRequest& request,
                                                  const std::string& path) {
  // ExportToFile repeats the check because it can be called without going through
  // ExportProjectArchive.
  if (request.project_id.empty()) return Fail("projectId required");
  bool sealed = !request.passphrase.empty();
  Log("norvale export: project={} src={} dst={} encrypted={}", Quote(request.project_id),
      Quote(deps_.storage.path()), Quote(path), sealed);
  ExportOptions options;
  options.include_history = request.include_history;
  options.passphrase = request.passphrase;
  options.vault = deps_.vault.get();
  options.clock = &deps_.clock;
  // Secrets not requested gives kStrip. Secrets with a passphrase gives kOpenForSealing, which
  // Export requires to have a passphrase. Secrets without a passphrase gives kKeepVaultTexts, so
  // an unsealed file never carries clear secrets.
  options.secrets = !request.include_secrets ? SecretsMode::kStrip
                    : sealed                 ? SecretsMode::kOpenForSealing
                                             : SecretsMode::kKeepVaultTexts;
  // Export reads the database file at the storage path through connections of its own.
  auto summary = Export(deps_.storage.path(), request.project_id, path, options);
  if (!summary) {
    Log("norvale export failed: {}", summary.error().message);
    return std::unexpected(summary.error());
  }
  Log("norvale export: ok {}", path);
  NorvaleExportResult result{path, ""};
  // Either note, or both joined by "; ", tells the user which secrets did not travel in readable
  // form.
  if (summary->vault_texts_kept > 0) result.secrets_note = std::string(kSecretsStayWithVault);
  if (summary->clear_secrets_left_out > 0) {
    result.secrets_note +=
        std::string(result.secrets_note.empty() ? "" : "; ") + std::string(kClearSecretsLeftOut);
  }
  return result;
}

Result<std::optional<NorvaleImportResult>> Service::ImportProjectArchive() {
  Dialogs* dialogs = TRY(RequireDialogs());
  std::string chosen = TRY(dialogs->OpenFile("Import project archive", ArchiveFilters()));
  if (chosen.empty()) return std::optional<NorvaleImportResult>();
  // A sealed archive is not opened here. Its path is parked and the caller is told to ask for a
  // passphrase; a second pick before FinishProjectImport replaces the parked path.
  bool sealed = TRY(IsPassphraseEnvelopeFile(chosen));
  if (sealed) {
    std::lock_guard lock(pending_mutex_);
    pending_import_ = chosen;
    NorvaleImportResult result;
    result.needs_passphrase = true;
    return std::optional<NorvaleImportResult>(result);
  }
  return std::optional<NorvaleImportResult>(TRY(ImportPlain(chosen)));
}

Result<NorvaleImportResult> Service::FinishProjectImport(const NorvaleImportRequest& request) {
  std::string path;
  {
    std::lock_guard lock(pending_mutex_);
    // The parked path is cleared before the import is tried, so after a wrong passphrase the user
    // must choose the file again; a later Finish alone gets "no pending import".
    path = std::exchange(pending_import_, std::string());
  }
  if (path.empty()) return Fail("no pending import");
  return ImportSealed(path, request.passphrase);
}

Result<NorvaleImportResult> Service::ImportFile(const std::string& path,
                                                const std::string& passphrase) {
  // The passphrase is ignored for a plain archive.
  bool sealed = TRY(IsPassphraseEnvelopeFile(path));
  return sealed ? ImportSealed(path, passphrase) : ImportPlain(path);
}

Result<NorvaleImportResult> Service::ImportPlain(const std::string& path) {
  Log("norvale import: src={} dst={}", Quote(path), Quote(deps_.storage.path()));
  ImportOptions options;
  options.vault = deps_.vault.get();
  // The limits come from the service and bound the manifest, database and entry counts that Import
  // accepts.
  options.limits = limits_;
  auto imported = Import(path, deps_.storage.path(), options);
  if (!imported) {
    Log("norvale import failed: {}", imported.error().message);
    return std::unexpected(imported.error());
  }
  Log("norvale import: new project {}", imported->new_project_id);
  // The archive is already imported, so no passphrase is needed.
  return NorvaleImportResult{imported->new_project_id, imported->project_name, false,
                             ImportNote(*imported)};
}

Result<NorvaleImportResult> Service::ImportSealed(const std::string& path,
                                                  const std::string& passphrase) {
  // An empty passphrase is refused before any decryption is attempted.
  if (passphrase.empty()) return Fail("passphrase required");
  // The opened archive may hold secrets in clear: it lives in a private
  // folder, never beside the user's file, and goes with the folder.
  ScratchDir dir = TRY_WRAP("create temp dir", ScratchDir::Create("norvale-unseal-"));
  std::string decrypted = dir / "archive.norvale.decrypted";
  // ImportPlain then logs the decrypted scratch path as the source, not the user's file.
  TRY(UnwrapFileToPath(path, decrypted, passphrase));
  return ImportPlain(decrypted);
}

// ---- Database backup and restore -------------------------------------------

Result<std::string> Service::BackupDatabase(const DatabaseBackupRequest& request) {
  Dialogs* dialogs = TRY(RequireDialogs());
  std::string chosen = TRY(dialogs->SaveFile(
      "Backup Norvale database", "norvale-backup-" + BackupStamp(deps_.clock.Now()) + ".norvale-db",
      BackupFilters()));
  if (chosen.empty()) return std::string();
  std::string path = WithExtension(chosen, kBackupExtension);
  TRY(BackupToFile(path, request.passphrase));
  return path;
}

// A plain backup is written straight to `path` by the storage layer. A sealed one first goes
// through a scratch copy.
Status Service::BackupToFile(const std::string& path, const std::string& passphrase) {
  bool sealed = !passphrase.empty();
  if (!sealed) {
    if (auto written = deps_.storage.BackupTo(path); !written) {
      Log("backup database failed: {}", written.error().message);
      return written;
    }
  } else {
    // The plain copy stays in a private folder; only the sealed bytes reach
    // the chosen path.
    auto sealed_backup = [&]() -> Status {
      auto dir = ScratchDir::Create("norvale-backup-");
      if (!dir) return Fail(Error{"create temp dir: " + dir.error().message});
      std::string plain_path = *dir / "backup.db";
      // This intermediate copy uses the kScratch durability, unlike the default used by the
      // unsealed branch.
      if (auto written = deps_.storage.BackupTo(plain_path, CopyDurability::kScratch); !written) {
        Log("backup database failed: {}", written.error().message);
        return written;
      }
      // A failure to create the folder is not reported here; it can only show up as a
      // WrapFileToPath error.
      if (auto parent = std::filesystem::path(path).parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
      }
      // Sealed a piece at a time: a large database is never held in memory.
      if (auto sealed = WrapFileToPath(plain_path, path, passphrase); !sealed) {
        Log("backup encrypt failed: {}", sealed.error().message);
        return sealed;
      }
      return {};
    };
    // The sealed steps run inside a lambda, so the scratch folder's lifetime ends when the lambda
    // returns, before the success log.
    TRY(sealed_backup());
  }
  Log("backup database: ok {} encrypted={}", path, sealed);
  return {};
}

Result<std::optional<DatabaseRestoreResult>> Service::RestoreDatabaseFromBackup() {
  Dialogs* dialogs = TRY(RequireDialogs());
  std::string chosen = TRY(dialogs->OpenFile("Restore Norvale database", BackupFilters()));
  if (chosen.empty()) return std::optional<DatabaseRestoreResult>();
  bool sealed = TRY(IsPassphraseEnvelopeFile(chosen));
  if (sealed) {
    std::lock_guard lock(pending_mutex_);
    pending_restore_ = chosen;
    // The path is empty and needs_passphrase is true until FinishDatabaseRestore supplies the
    // passphrase.
    return std::optional<DatabaseRestoreResult>(DatabaseRestoreResult{"", true});
  }
  // A plain backup is staged at once; the log records that the restore is applied on the next
  // launch.
  TRY(StagePlain(chosen));
  return std::optional<DatabaseRestoreResult>(DatabaseRestoreResult{chosen, false});
}

Result<DatabaseRestoreResult> Service::FinishDatabaseRestore(
    const DatabaseRestoreRequest& request) {
  std::string path;
  {
    std::lock_guard lock(pending_mutex_);
    // As with imports, the parked path is cleared before staging, so a failed attempt needs a
    // fresh pick.
    path = std::exchange(pending_restore_, std::string());
  }
  if (path.empty()) return Fail("no pending restore");
  TRY(StageSealed(path, request.passphrase));
  // The result reports the user's sealed file, not the decrypted scratch copy.
  return DatabaseRestoreResult{path, false};
}

// StageRestoreFile is the dialog-free counterpart of RestoreDatabaseFromBackup and
// FinishDatabaseRestore together.
Status Service::StageRestoreFile(const std::string& path, const std::string& passphrase) {
  bool sealed = TRY(IsPassphraseEnvelopeFile(path));
  return sealed ? StageSealed(path, passphrase) : StagePlain(path);
}

Status Service::StagePlain(const std::string& path) {
  if (auto staged = deps_.storage.StagePendingRestore(path); !staged) {
    Log("stage restore failed: {}", staged.error().message);
    return staged;
  }
  Log("restore staged from {}; will apply on next launch", path);
  return {};
}

Status Service::StageSealed(const std::string& path, const std::string& passphrase) {
  if (passphrase.empty()) return Fail("passphrase required");
  ScratchDir dir = TRY_WRAP("create temp dir", ScratchDir::Create("norvale-unseal-"));
  std::string decrypted = dir / "backup.norvale-db.decrypted";
  TRY(UnwrapFileToPath(path, decrypted, passphrase));
  // The decrypted file exists only inside the scratch folder created above.
  if (auto staged = deps_.storage.StagePendingRestore(decrypted); !staged) {
    Log("stage restore failed: {}", staged.error().message);
    return staged;
  }
  // The log names the user's file, not the decrypted copy.
  Log("restore staged from {}; will apply on next launch", path);
  return {};
}

Status Service::RelaunchApplication() {
  // Without a relaunch callable the request fails instead of doing nothing.
  if (!deps_.relaunch) return Fail("relaunch is not available");
  deps_.relaunch();
  return {};
}

}  // namespace norvale::archive
