#include "updater/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "updater/service.hpp"

namespace norvale::updater {

void Register(Service& service, Dispatcher& d) {
  d.Bind("CheckForUpdates", [&service] { return service.CheckForUpdates(); });
  d.Bind("InstallUpdate", [&service] { return service.InstallUpdate(); });
}

}  // namespace norvale::updater
