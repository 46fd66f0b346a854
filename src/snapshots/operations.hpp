// Binds the snapshot operations: ListSnapshots, GetSnapshotDiff.
#pragma once

namespace norvale {
class Dispatcher;
}

namespace norvale::snapshots {

class Service;

void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::snapshots
