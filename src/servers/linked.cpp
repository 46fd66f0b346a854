/*
 * Servers() for builds that link the server table in.
 */
#include "servers/servers.hpp"
#include "servers/table.hpp"

namespace norvale {

Result<const ServerFactory*> Servers() { return &HttpServerTable(); }

}  // namespace norvale
