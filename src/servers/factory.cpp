/*
 * Linked-in table of both server makers: the UI server and the mock server.
 */
#include "mock/manager.hpp"
#include "servers/servers.hpp"
#include "servers/table.hpp"

namespace norvale {

const ServerFactory& HttpServerTable() {
  static const ServerFactory table{.serve = &NewServeServer, .mock = &mock::MakeHttpMockServer};
  return table;
}

}  // namespace norvale
