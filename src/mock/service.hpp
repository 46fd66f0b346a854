// The mock feature: the one mock server of the application and the user's
// per-endpoint overrides (status, latency, body, headers, body source).
//
// Thread-safety: every operation may be called from any thread; the server
// serialises its start, stop and status (see Manager).
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "domain/history.hpp"
#include "domain/project.hpp"
#include "domain/workflow.hpp"
#include "mock/records.hpp"
#include "mock/server.hpp"
#include "util/clock.hpp"
#include "util/result.hpp"

namespace norvale::mock {

class Service {
 public:
  // The repositories and the clock are borrowed and must outlive the
  // service; `emit` receives the "mock:request" events. With `changes`
  // the server keeps the rows it reads until the counter moves. The server
  // is made by `make_server` at the first start.
  Service(EndpointRepository& endpoints, HistoryRepository& history, MockRepository& overrides,
          const Clock& clock, EventEmitter emit, ChangeCounter changes,
          MockServerMaker make_server);
  ~Service();

  // Port 0 lets the system choose; a running server (of any project) is
  // stopped first.
  Result<MockStatusDTO> StartMockServer(const std::string& project_id, int port,
                                        const StartOptions& options = {});
  ::norvale::Status StopMockServer();
  MockStatusDTO MockServerStatus() const;

  // Most recently changed first.
  Result<std::vector<MockOverrideDTO>> ListMockOverrides(const std::string& project_id);
  // Creates or updates the override of (project, endpoint) and returns it as
  // stored. Error: "projectID and endpointId required".
  Result<MockOverrideDTO> SaveMockOverride(const SaveMockOverrideInput& input);
  ::norvale::Status DeleteMockOverride(const std::string& id);

 private:
  MockRepository& overrides_;
  MockServerDeps server_deps_;
  MockServerMaker make_server_;
  MockServer* server() const;

  mutable std::mutex server_mutex_;     // guards server_ while it is made
  std::unique_ptr<MockServer> server_;  // kept from the first start on
};

}  // namespace norvale::mock
