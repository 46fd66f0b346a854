/*
 * Binds each operation name to a lambda that forwards to the matching Service method, followed by
 * the argument names in the order of the lambda's parameters. Every lambda holds the service by
 * reference, so all calls run on the one Service instance.
 */
#include "requests/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "requests/service.hpp"

namespace norvale::requests {

void Register(Service& s, Dispatcher& d) {
  // The whole input struct travels under the single argument name "input".
  d.Bind("ExecuteRequest",
         [&s](const ExecuteRequestInput& input) { return s.ExecuteRequest(input); }, {"input"});
  // An empty project id gives an empty list rather than an error.
  d.Bind(
      "ListHistory",
      [&s](const std::string& project_id, int limit) { return s.ListHistory(project_id, limit); },
      {"projectID", "limit"});
  d.Bind("GetHistoryEntry",
         [&s](const std::string& history_id) { return s.GetHistoryEntry(history_id); },
         {"historyID"});
  d.Bind("ClearHistory", [&s](const std::string& project_id) { return s.ClearHistory(project_id); },
         {"projectID"});

  d.Bind("ListEnvironments",
         [&s](const std::string& project_id) { return s.ListEnvironments(project_id); },
         {"projectID"});
  // Without vars in the input, the environment is saved with an empty variable map.
  d.Bind("SaveEnvironment",
         [&s](const SaveEnvironmentInput& input) { return s.SaveEnvironment(input); }, {"input"});
  d.Bind("DeleteEnvironment",
         [&s](const std::string& environment_id) { return s.DeleteEnvironment(environment_id); },
         {"environmentID"});
  // Failures such as "invalid variable name" come back through the returned Status before anything
  // is changed.
  d.Bind("RenameEnvironmentVariable",
         [&s](const std::string& project_id, const std::string& from, const std::string& to) {
           return s.RenameEnvironmentVariable(project_id, from, to);
         },
         {"projectID", "from", "to"});
  // A deleted or unreadable active environment later adds no variables to requests.
  d.Bind("SetActiveEnvironment",
         [&s](const std::string& project_id, const std::string& environment_id) {
           return s.SetActiveEnvironment(project_id, environment_id);
         },
         {"projectID", "environmentID"});

  d.Bind("ListEndpointTests",
         [&s](std::string project_id, std::string endpoint_key) {
           return s.ListEndpointTests(project_id, endpoint_key);
         },
         {"projectID", "endpointKey"});
  d.Bind("SaveEndpointTests", [&s](SaveTestsInput input) { return s.SaveEndpointTests(input); },
         {"input"});
  d.Bind("ListEndpointCaptures",
         [&s](std::string project_id, std::string endpoint_key) {
           return s.ListEndpointCaptures(project_id, endpoint_key);
         },
         {"projectID", "endpointKey"});
  d.Bind("SaveEndpointCaptures",
         [&s](SaveCapturesInput input) { return s.SaveEndpointCaptures(input); }, {"input"});
  d.Bind("ListCapturedValues",
         [&s](std::string project_id) { return s.ListCapturedValues(project_id); }, {"projectID"});
  // The lambda returns nothing, so this operation answers with no value.
  d.Bind("ClearCapturedValues", [&s](std::string project_id) { s.ClearCapturedValues(project_id); },
         {"projectID"});
}

}  // namespace norvale::requests
