#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::accounts {

class Service;

// Registers the account and project-login operations. `service` must
// outlive the dispatcher's use.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::accounts
