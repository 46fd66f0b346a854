// Binds the mock operations into the operations table.
#pragma once

#include "bridge/dispatcher.hpp"
#include "mock/service.hpp"

namespace norvale::mock {

// StartMockServer, StopMockServer, MockServerStatus, ListMockOverrides,
// SaveMockOverride, DeleteMockOverride.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::mock
