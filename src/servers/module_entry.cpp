// The module's one exported symbol: everything else it needs from the
// program (the dispatcher, the mock's answers, logging) it finds in the
// program that opens it.
#include "servers/table.hpp"

extern "C" __attribute__((visibility("default"))) const norvale::ServerFactory*
norvale_server_factory() {
  return &norvale::HttpServerTable();
}
