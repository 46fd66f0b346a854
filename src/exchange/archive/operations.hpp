// Binds the archive, backup and restore operations into the dispatch table.
#pragma once

#include "bridge/dispatcher.hpp"
#include "exchange/archive/service.hpp"

namespace norvale::archive {

// `service` must outlive `dispatcher`'s calls.
void Register(Service& service, Dispatcher& dispatcher);

}  // namespace norvale::archive
