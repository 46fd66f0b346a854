// Binds the analytics operations: GetDashboardMetrics, GetDiscovery,
// GetInsights.
#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::analytics {

class Service;

void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::analytics
