/*
 * Binds each of the seven archive, backup and restore operations under its method name to a lambda
 * that forwards to `service` through a captured raw pointer. Operations that take an argument read
 * it from one parameter named "request"; the other three take none.
 */
#include "exchange/archive/operations.hpp"

namespace norvale::archive {

void Register(Service& service, Dispatcher& dispatcher) {
  // A plain pointer is captured, so the dispatcher never owns the service; the caller must keep it
  // alive for as long as calls can arrive.
  Service* s = &service;
  dispatcher.Bind(
      "ExportProjectArchive",
      [s](const NorvaleExportRequest& request) { return s->ExportProjectArchive(request); },
      {"request"});
  dispatcher.Bind("ImportProjectArchive", [s]() { return s->ImportProjectArchive(); });
  dispatcher.Bind(
      "FinishProjectImport",
      [s](const NorvaleImportRequest& request) { return s->FinishProjectImport(request); },
      {"request"});
  dispatcher.Bind("BackupDatabase",
                  [s](const DatabaseBackupRequest& request) { return s->BackupDatabase(request); },
                  {"request"});
  dispatcher.Bind("RestoreDatabaseFromBackup", [s]() { return s->RestoreDatabaseFromBackup(); });
  dispatcher.Bind(
      "FinishDatabaseRestore",
      [s](const DatabaseRestoreRequest& request) { return s->FinishDatabaseRestore(request); },
      {"request"});
  dispatcher.Bind("RelaunchApplication", [s]() { return s->RelaunchApplication(); });
}

}  // namespace norvale::archive
