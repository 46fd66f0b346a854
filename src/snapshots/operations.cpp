/*
 * Exposes the snapshot service's listing and diff operations through the dispatcher; each handler
 * captures the service by reference, so the service must outlive every call.
 */
#include "snapshots/operations.hpp"

#include "bridge/dispatcher.hpp"
#include "snapshots/service.hpp"

namespace norvale::snapshots {

void Register(Service& service, Dispatcher& d) {
  d.Bind("ListSnapshots",
         [&service](std::string project_id, int limit) {
           return service.ListSnapshots(project_id, limit);
         },
         {"projectID", "limit"});
  d.Bind("GetSnapshotDiff", [&service](std::string id) { return service.GetSnapshotDiff(id); },
         {"snapshotID"});
}

}  // namespace norvale::snapshots
