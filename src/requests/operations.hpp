#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::requests {

class Service;

// Registers the request, history, environment, test and capture
// operations. `service` must outlive the dispatcher's use.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::requests
