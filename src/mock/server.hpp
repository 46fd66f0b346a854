// The mock's HTTP server as the rest of the program sees it. The server
// itself (`Manager`) lives with the HTTP library, which the command-line
// program loads only when a server starts; everything else reaches it
// through this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "domain/history.hpp"
#include "domain/project.hpp"
#include "domain/workflow.hpp"
#include "mock/records.hpp"
#include "storage/database.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace norvale::mock {

// Delivers one event; `data` is the JSON array of its values. Called from
// request threads.
using EventEmitter = std::function<void(const std::string& name, Json data)>;

// A number that moves whenever the stored data may have changed (see
// CountDatabaseChanges). Called from request threads.
using ChangeCounter = std::function<uint64_t()>;

// The counter for everything stored through `db` or by any other
// connection to its file: this connection's changed rows plus SQLite's
// data version, which moves on every commit from elsewhere.
ChangeCounter CountDatabaseChanges(Database& db);

inline constexpr std::string_view kRequestEvent = "mock:request";
// Request bodies beyond this are refused with 413 before they are read.
inline constexpr size_t kMaxRequestBody = 10 * 1024 * 1024;

struct StartOptions {
  // Origins ("http://localhost:5173") whose pages may read the answers:
  // their preflights are answered and their requests get CORS headers.
  std::vector<std::string> cors_origins;
};

class MockServer {
 public:
  virtual ~MockServer() = default;
  // Stops the running server (for any project), then binds 127.0.0.1:`port`
  // (0: a free port) and serves `project_id`. Errors: "mock: project id
  // required"; "mock: bind 127.0.0.1:<port>: <cause>" when the port is in
  // use or not permitted.
  virtual Result<MockStatusDTO> Start(const std::string& project_id, int port,
                                      const StartOptions& options = {}) = 0;
  // Stops accepting at once (the port is free for a new start when this
  // returns) and lets requests in flight finish; their added latency is cut
  // short 3 seconds after the stop. No error without a server.
  virtual ::norvale::Status Stop() = 0;
  virtual MockStatusDTO Status() const = 0;
};

// What a server reads and reports to; borrowed, and must outlive it.
struct MockServerDeps {
  EndpointRepository& endpoints;
  HistoryRepository& history;
  MockRepository& overrides;
  EventEmitter emit;
  const Clock& clock;
  ChangeCounter changes;
};

// Makes the server when the first start asks for it; fails when the HTTP
// library cannot be loaded.
using MockServerMaker = std::function<Result<std::unique_ptr<MockServer>>(MockServerDeps)>;

}  // namespace norvale::mock
