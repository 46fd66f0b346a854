/*
 * Exposes three analytics service methods to the dispatcher under the names the user interface
 * calls. Each lambda forwards its arguments to the service unchanged.
 */
#include "analytics/operations.hpp"

#include "analytics/service.hpp"
#include "bridge/dispatcher.hpp"

namespace norvale::analytics {

// The lambdas capture the service by reference, so the service must outlive the dispatcher's
// bindings. Each name list matches its lambda's parameters one for one, in order.
void Register(Service& service, Dispatcher& d) {
  d.Bind("GetDashboardMetrics",
         [&service](std::string project_id, int days) {
           return service.GetDashboardMetrics(project_id, days);
         },
         {"projectID", "days"});
  d.Bind("GetDiscovery",
         [&service](std::string project_id, int stale_days) {
           return service.GetDiscovery(project_id, stale_days);
         },
         {"projectID", "staleDays"});
  d.Bind("GetInsights",
         [&service](std::string project_id, int days) {
           return service.GetInsights(project_id, days);
         },
         {"projectID", "days"});
}

}  // namespace norvale::analytics
