#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::scanning {

class Service;

// Registers the project, scan and example-body operations. `service` must
// outlive the dispatcher's use.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::scanning
