// Binds the workflow operations under their public names.
#pragma once

namespace norvale {
class Dispatcher;
}  // namespace norvale

namespace norvale::workflows {

class Service;

// ListCollections, SaveCollection, DeleteCollection, RunCollection,
// CancelCollectionRun, GetLastCollectionRun, ListLastCollectionRuns,
// GetEndpointDataset, SaveEndpointDataset, GenerateDatasetRows,
// RunEndpointDataset, ListScratchRequests, SaveScratchRequest,
// DeleteScratchRequest, ExportCollection, ExportCollectionToFile,
// ImportCollection. `service` must outlive `dispatcher`.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::workflows
