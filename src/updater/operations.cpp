#include "updater/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "updater/service.hpp"

namespace norvale::updater {

void Register(Service& service, Dispatcher& d) {
  // A build without a release server has nothing to ask: the operations
  // stay out, and the UI, which offers updates only when they exist, leaves
  // its update controls out instead of reporting a failed check at every
  // start.
  if (!service.HasServer()) return;
  d.Bind("CheckForUpdates", [&service] { return service.CheckForUpdates(); });
  d.Bind("InstallUpdate", [&service] { return service.InstallUpdate(); });
}

}  // namespace norvale::updater
