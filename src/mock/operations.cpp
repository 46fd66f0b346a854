/*
 * Exposes the mock service to the dispatcher: each operation name is bound to a lambda that
 * forwards its arguments to the matching Service method, and each list names the keys the
 * arguments are read from.
 */
#include "mock/operations.hpp"

namespace norvale::mock {

// The lambdas capture `service` by reference, so it must outlive every call made through these
// bindings.
void Register(Service& service, Dispatcher& d) {
  d.Bind("StartMockServer",
         [&service](std::string project_id, int port) {
           return service.StartMockServer(project_id, port);
         },
         {"projectID", "port"});
  d.Bind("StopMockServer", [&service]() { return service.StopMockServer(); });
  d.Bind("MockServerStatus", [&service]() { return service.MockServerStatus(); });
  d.Bind("ListMockOverrides",
         [&service](std::string project_id) { return service.ListMockOverrides(project_id); },
         {"projectID"});
  d.Bind("SaveMockOverride",
         [&service](SaveMockOverrideInput input) { return service.SaveMockOverride(input); },
         {"input"});
  d.Bind("DeleteMockOverride",
         [&service](std::string id) { return service.DeleteMockOverride(id); }, {"id"});
}

}  // namespace norvale::mock
