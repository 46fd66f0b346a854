/*
 * Binds each workflow operation name to a lambda that forwards to the Service, which it captures
 * by reference. That capture is why the service must outlive the dispatcher. The list after each
 * lambda names its parameters in the lambda's argument order.
 */
#include "workflows/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "workflows/service.hpp"

namespace norvale::workflows {

void Register(Service& s, Dispatcher& d) {
  d.Bind("ListCollections",
         [&s](const std::string& project_id) { return s.ListCollections(project_id); },
         {"projectID"});
  d.Bind("SaveCollection",
         [&s](const SaveCollectionInput& input) { return s.SaveCollection(input); }, {"input"});
  d.Bind("DeleteCollection", [&s](const std::string& id) { return s.DeleteCollection(id); },
         {"collectionID"});
  // The second argument is for the command line's --account; the user
  // interface passes only the ID.
  d.Bind("RunCollection",
         [&s](const std::string& id, const RunOptions& options) {
           // The headless run sends options as an object holding accountID.
           return s.RunCollection(id, options);
         },
         {"collectionID", "options"});
  // Cancel answers nothing, since this lambda returns void, unlike the others.
  d.Bind("CancelCollectionRun", [&s](const std::string& id) { s.CancelCollectionRun(id); },
         {"collectionID"});
  d.Bind("GetLastCollectionRun", [&s](const std::string& id) { return s.GetLastCollectionRun(id); },
         {"collectionID"});
  d.Bind("ListLastCollectionRuns",
         [&s](const std::string& project_id) { return s.ListLastCollectionRuns(project_id); },
         {"projectID"});

  // Datasets are addressed by project and endpoint key, while generating and running rows take an
  // endpoint ID.
  d.Bind("GetEndpointDataset",
         [&s](const std::string& project_id, const std::string& key) {
           return s.GetEndpointDataset(project_id, key);
         },
         {"projectID", "endpointKey"});
  d.Bind("SaveEndpointDataset",
         [&s](const std::string& project_id, const std::string& key, const std::string& rows) {
           return s.SaveEndpointDataset(project_id, key, rows);
         },
         {"projectID", "endpointKey", "rows"});
  // count arrives as an int, and no range check is made here.
  d.Bind("GenerateDatasetRows",
         [&s](const std::string& endpoint_id, int count) {
           return s.GenerateDatasetRows(endpoint_id, count);
         },
         {"endpointID", "count"});
  d.Bind("RunEndpointDataset",
         [&s](const std::string& project_id, const std::string& endpoint_id) {
           return s.RunEndpointDataset(project_id, endpoint_id);
         },
         {"projectID", "endpointID"});

  d.Bind("ListScratchRequests",
         [&s](const std::string& project_id) { return s.ListScratchRequests(project_id); },
         {"projectID"});
  d.Bind("SaveScratchRequest",
         [&s](const ScratchRequestDTO& request) { return s.SaveScratchRequest(request); },
         {"request"});
  d.Bind("DeleteScratchRequest", [&s](const std::string& id) { return s.DeleteScratchRequest(id); },
         {"scratchID"});

  // ExportCollection answers the file text itself. ExportCollectionToFile asks for a path and
  // writes there, answering the path, or an empty string when the dialog is cancelled.
  d.Bind("ExportCollection", [&s](const std::string& id) { return s.ExportCollection(id); },
         {"collectionID"});
  d.Bind("ExportCollectionToFile",
         [&s](const std::string& id) { return s.ExportCollectionToFile(id); }, {"collectionID"});
  // The payload is the file's text, not a path; the headless run reads the file and passes its
  // contents.
  d.Bind("ImportCollection",
         [&s](const std::string& project_id, const std::string& payload) {
           return s.ImportCollection(project_id, payload);
         },
         {"projectID", "payload"});
}

}  // namespace norvale::workflows
