// The program's HTTP servers: the UI server of `serve` and the mock server.
// They are built on an HTTP library that brings the TLS library and its
// start-up work with it, which most commands never need, so the command-line
// program keeps them in a module it opens when a server first starts. The
// window and the tests link them in; either way callers reach them through
// `Servers()`, and link one of the two libraries that define it.
#pragma once

#include <memory>

#include "mock/server.hpp"
#include "shell/serve_server.hpp"
#include "util/result.hpp"

namespace norvale {

struct ServerFactory {
  std::unique_ptr<ServeServer> (*serve)(const Dispatcher& dispatcher, ServeOptions options);
  Result<std::unique_ptr<mock::MockServer>> (*mock)(mock::MockServerDeps deps);
};

// The makers of both servers: linked in (norvale_servers_linked), or
// opened from the module beside the program (norvale_servers_loader).
// Error: "server module: <cause>" when the module cannot be opened.
Result<const ServerFactory*> Servers();

// The entry point the module exports, by this name.
inline constexpr const char* kServerModuleEntry = "norvale_server_factory";

}  // namespace norvale
