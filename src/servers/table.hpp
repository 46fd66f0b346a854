// The makers built on the HTTP library, for both ways of reaching them.
#pragma once

#include "servers/servers.hpp"

namespace norvale {

const ServerFactory& HttpServerTable();

}  // namespace norvale
