#include "workflows/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows {

void Register(Service& s, Dispatcher& d) {
  d.Bind("ListCollections", [&s](const std::string& project_id) { return s.ListCollections(project_id); });
  d.Bind("SaveCollection", [&s](const SaveCollectionInput& input) { return s.SaveCollection(input); });
  d.Bind("DeleteCollection", [&s](const std::string& id) { return s.DeleteCollection(id); });
  // The second argument is for the command line's --account; the user
  // interface passes only the ID.
  d.Bind("RunCollection", [&s](const std::string& id, const RunOptions& options) {
    return s.RunCollection(id, options);
  });
  d.Bind("CancelCollectionRun", [&s](const std::string& id) { s.CancelCollectionRun(id); });
  d.Bind("GetLastCollectionRun", [&s](const std::string& id) { return s.GetLastCollectionRun(id); });
  d.Bind("ListLastCollectionRuns",
         [&s](const std::string& project_id) { return s.ListLastCollectionRuns(project_id); });

  d.Bind("GetEndpointDataset", [&s](const std::string& project_id, const std::string& key) {
    return s.GetEndpointDataset(project_id, key);
  });
  d.Bind("SaveEndpointDataset", [&s](const std::string& project_id, const std::string& key,
                                     const std::string& rows) {
    return s.SaveEndpointDataset(project_id, key, rows);
  });
  d.Bind("GenerateDatasetRows", [&s](const std::string& endpoint_id, int count) {
    return s.GenerateDatasetRows(endpoint_id, count);
  });
  d.Bind("RunEndpointDataset", [&s](const std::string& project_id, const std::string& endpoint_id) {
    return s.RunEndpointDataset(project_id, endpoint_id);
  });

  d.Bind("ListScratchRequests",
         [&s](const std::string& project_id) { return s.ListScratchRequests(project_id); });
  d.Bind("SaveScratchRequest",
         [&s](const ScratchRequestDTO& request) { return s.SaveScratchRequest(request); });
  d.Bind("DeleteScratchRequest", [&s](const std::string& id) { return s.DeleteScratchRequest(id); });

  d.Bind("ExportCollection", [&s](const std::string& id) { return s.ExportCollection(id); });
  d.Bind("ExportCollectionToFile", [&s](const std::string& id) { return s.ExportCollectionToFile(id); });
  d.Bind("ImportCollection", [&s](const std::string& project_id, const std::string& payload) {
    return s.ImportCollection(project_id, payload);
  });
}

}  // namespace norvale::workflows
