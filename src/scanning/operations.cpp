/*
 * Exposes the scanning service to the user interface by binding each operation name to a lambda
 * that forwards to the service. Each lambda holds the service by reference, so the service must
 * outlive every call the dispatcher makes. The name list after a lambda gives its parameters'
 * names in their order; operations without parameters pass none. Each service call's result is
 * what the operation answers, except FormatException, whose optional is adapted here.
 */
#include "scanning/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "scanning/service.hpp"
#include "util/json.hpp"

namespace norvale::scanning {

void Register(Service& s, Dispatcher& d) {
  d.Bind("ListProjects", [&s] { return s.ListProjects(); });
  // The whole project record arrives under the single parameter name "input".
  d.Bind("SaveProject", [&s](ProjectInput input) { return s.SaveProject(std::move(input)); },
         {"input"});
  // Two parameters: "projectID" maps to the first, "baseUrl" to the second.
  d.Bind(
      "UpdateProjectBaseURL",
      [&s](std::string id, std::string base_url) { return s.UpdateProjectBaseURL(id, base_url); },
      {"projectID", "baseUrl"});
  d.Bind("DeleteProject", [&s](std::string id) { return s.DeleteProject(id); }, {"projectID"});
  d.Bind("MarkProjectSynced", [&s](std::string id) { return s.MarkProjectSynced(id); },
         {"projectID"});
  d.Bind("GetActiveProjectID", [&s] { return s.GetActiveProjectID(); });
  d.Bind("SetActiveProjectID", [&s](std::string id) { return s.SetActiveProjectID(id); },
         {"projectID"});
  d.Bind("SelectProjectFolder", [&s] { return s.SelectProjectFolder(); });

  d.Bind("Drivers", [&s] { return s.Drivers(); });
  d.Bind("OpenProject", [&s](std::string path) { return s.OpenProject(path); }, {"path"});
  d.Bind("InspectProject", [&s](std::string path) { return s.InspectProject(path); }, {"path"});
  d.Bind("PreviewAPIRoutes",
         [&s](std::string path, std::string mode, std::string value) {
           return s.PreviewAPIRoutes(path, mode, value);
         },
         {"path", "mode", "value"});
  d.Bind("DetectFramework", [&s](std::string path) { return s.DetectFramework(path); }, {"path"});
  d.Bind("DetectProject", [&s](std::string id) { return s.DetectProject(id); }, {"projectID"});
  d.Bind("ScanWorkspace", [&s](std::string id) { return s.ScanWorkspace(id); }, {"projectID"});
  d.Bind("ScanActiveProject", [&s] { return s.ScanActiveProject(); });
  d.Bind("ListEndpoints", [&s](std::string id) { return s.ListEndpoints(id); }, {"projectID"});
  d.Bind("GetProjectStats", [&s](std::string id) { return s.GetProjectStats(id); }, {"projectID"});
  d.Bind("GetProjectStatsReport", [&s](std::string id) { return s.GetProjectStatsReport(id); },
         {"projectID"});
  // Answers the formatted exception, or null when the body holds none.
  d.Bind("FormatException",
         [&s](std::string id, std::string body, int status) {
           auto formatted = s.FormatException(id, body, status);
           // An empty optional becomes JSON null rather than an error, so a body without an
           // exception is an ordinary answer.
           return formatted ? Json(*formatted) : Json(nullptr);
         },
         {"projectID", "body", "status"});
  d.Bind("GetPHPBinaryPath", [&s] { return s.GetPHPBinaryPath(); });
  d.Bind("SetPHPBinaryPath", [&s](std::string path) { return s.SetPHPBinaryPath(path); }, {"path"});
  d.Bind("DetectPHPBinary", [&s] { return s.DetectPHPBinary(); });
  d.Bind("GetScanTimeLimit", [&s] { return s.GetScanTimeLimit(); });
  // The value is passed on unchecked; the service refuses seconds outside its range.
  d.Bind("SetScanTimeLimit", [&s](int seconds) { return s.SetScanTimeLimit(seconds); },
         {"seconds"});

  d.Bind("RegenerateExampleBody",
         [&s](std::string endpoint_id) { return s.RegenerateExampleBody(endpoint_id); },
         {"endpointID"});
  // The body and its field list arrive together under "input".
  d.Bind("RegenerateBodyValues",
         [&s](RegenerateBodyInput input) { return s.RegenerateBodyValues(input); }, {"input"});
}

}  // namespace norvale::scanning
