/*
 * Binds the OpenAPI service's two operations into the dispatcher, each reading its project ID from
 * the "projectID" argument. The lambdas capture the service by reference, so it must outlive these
 * bindings.
 */
#include "exchange/openapi/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "exchange/openapi/service.hpp"

namespace norvale::openapi {

void Register(Service& service, Dispatcher& d) {
  d.Bind("ExportOpenAPI",
         [&service](std::string project_id) { return service.ExportOpenAPI(project_id); },
         {"projectID"});
  d.Bind("SaveOpenAPIToFile",
         [&service](std::string project_id) { return service.SaveOpenAPIToFile(project_id); },
         {"projectID"});
}

}  // namespace norvale::openapi
