// The mock server: a small HTTP server on 127.0.0.1 that answers for one
// project's stored endpoints, at most one at a time.
//
// A rescan, a new override or a new history entry takes effect at the next
// request. With a change counter the endpoints, overrides and history
// entries read are kept in memory until the counter moves; without one
// every request reads them again. Each answered request is reported as a
// "mock:request" event.
//
// Only requests whose Host is a loopback name or address are answered (a
// page reached through DNS rebinding must not read the mock). No CORS
// headers are sent unless the server was started with trusted origins.
//
// Thread-safety: Start, Stop and Status may be called from any thread; one
// lock covers the whole of each, so overlapping starts cannot leave a server
// running that nothing can stop. Requests run on the server's own threads.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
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

class Manager {
 public:
  Manager(EndpointRepository& endpoints, HistoryRepository& history, MockRepository& overrides,
          EventEmitter emit, const Clock& clock, ChangeCounter changes = nullptr);
  // Stops a running server.
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Stops the running server (for any project), then binds 127.0.0.1:`port`
  // (0: a free port) and serves `project_id`. Errors: "mock: project id
  // required"; "mock: bind 127.0.0.1:<port>: <cause>" when the port is in
  // use or not permitted.
  Result<MockStatusDTO> Start(const std::string& project_id, int port,
                              const StartOptions& options = {});
  // Stops accepting at once (the port is free for a new start when this
  // returns) and lets requests in flight finish; their added latency is cut
  // short 3 seconds after the stop. No error without a server.
  ::norvale::Status Stop();
  MockStatusDTO Status() const;

 private:
  struct Run;
  ::norvale::Status StopLocked();
  MockStatusDTO StatusLocked() const;

  EndpointRepository& endpoints_;
  HistoryRepository& history_;
  MockRepository& overrides_;
  EventEmitter emit_;
  const Clock& clock_;
  ChangeCounter changes_;

  mutable std::mutex mutex_;
  std::unique_ptr<Run> run_;
};

// True for a Host header naming this machine's loopback: "localhost" or a
// name under ".localhost", an address in 127.0.0.0/8, or [::1]; any port.
bool IsLoopbackHost(std::string_view host);

}  // namespace norvale::mock
