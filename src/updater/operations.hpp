// Binds the update operations: CheckForUpdates, InstallUpdate.
#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::updater {

class Service;

void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::updater
